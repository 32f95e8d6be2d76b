// The per-board lock: one holder across processes and threads, nested holds in one thread, the
// holder's record, and a lock folder or file that is not what it must be.
#include "board/board_lock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "common/outside_world.h"

namespace rudovad {
namespace {

// Most cases lock this address; boardLockPath turns it into the file name "0000:03:00.0.lock"
// inside the lock folder.
constexpr const char* kBdf = "0000:03:00.0";

// Nothing of the outside but a lock folder of the test's own.
class LockFolderWorld final : public OutsideWorld {
  public:
    explicit LockFolderWorld(std::string folder) : folder_(std::move(folder)) {}
    ProgramRun runProgram(const ProgramCall&) override { return ProgramRun{}; }
    bool readDriverFile(const std::string&, std::string&) override { return false; }
    bool writeDriverFile(const std::string&, const std::string&) override { return false; }
    // Answers like a failed mapping, a null pointer and descriptor -1, so nothing in these tests
    // reaches device memory.
    void* mapPhysical(uint64_t, int32_t, int& descriptor) override {
        descriptor = -1;
        return nullptr;
    }
    void unmapPhysical(void*, int32_t, int) override {}
    std::string boardLockFolder() override { return folder_; }

  private:
    std::string folder_;
};

class BoardLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/rudovad-lock-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // The path is only named, not created: one test checks the mode that tryTake gives the new
        // folder, another that tryShare creates none.
        folder = root + "/locks";
        world = std::make_unique<LockFolderWorld>(folder);
        // The scope is built from *world, so the world comes first here and must outlive the
        // scope; TearDown resets the scope first for that reason.
        scope = std::make_unique<ScopedOutsideWorld>(*world);
    }
    void TearDown() override {
        scope.reset();
        std::filesystem::remove_all(root);
    }

    // Whether a child process finds the lock busy, and the holder it reads.
    bool busyInAnotherProcess(BoardLockHolder* holder = nullptr) {
        // The child answers in two ways: its exit status says whether the lock was busy, and the
        // pipe carries the holder's record as text.
        int pipeEnds[2];
        EXPECT_EQ(pipe(pipeEnds), 0);
        // The child starts with a copy of the parent's memory, including any note there that this
        // thread holds the lock. It must still find the lock busy, so a nested hold may not carry
        // over a fork.
        const pid_t child = fork();
        if (child == 0) {
            close(pipeEnds[0]);
            const BoardLock lock = BoardLock::tryTake(kBdf, "child");
            const std::string record = std::to_string(lock.holder().pid) + " " +
                                       lock.holder().region + " " +
                                       std::to_string(lock.holder().since);
            ssize_t ignored = write(pipeEnds[1], record.data(), record.size());
            (void)ignored;
            // Exit status 0 stands for busy; Held and Unavailable both give 1. _exit skips
            // destructors and exit handlers, so the child does not run the test program's own
            // shutdown.
            _exit(lock.state() == BoardLockState::Busy ? 0 : 1);
        }
        // The parent closes its write end before reading. Otherwise a child that died without
        // writing would leave read waiting for an end of file that never comes.
        close(pipeEnds[1]);
        char text[256] = {};
        // One byte less than the zeroed array is read, so the text stays terminated for the string
        // stream.
        ssize_t count = read(pipeEnds[0], text, sizeof text - 1);
        close(pipeEnds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (holder != nullptr && count > 0) {
            // The stream splits at blanks, so the region has to be one non-empty word: "4711
            // firmware 1700000000" fills the three fields, while an empty region would move the
            // time into its place.
            std::istringstream in(text);
            in >> holder->pid >> holder->region >> holder->since;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string root;
    std::string folder;
    std::unique_ptr<LockFolderWorld> world;
    std::unique_ptr<ScopedOutsideWorld> scope;
};

TEST_F(BoardLockTest, OneHolderAcrossProcessesWithItsRecord) {
    // Taken before the lock, in the same whole seconds, so the record's time can equal it but not
    // precede it.
    const auto before = std::time(nullptr);
    {
        BoardLock lock = BoardLock::tryTake(kBdf, "firmware");
        ASSERT_TRUE(lock.held()) << lock.error();
        BoardLockHolder holder;
        EXPECT_TRUE(busyInAnotherProcess(&holder));
        // getpid here is the parent's, so the child must have read the record of the process that
        // holds the lock and not its own.
        EXPECT_EQ(holder.pid, static_cast<long>(getpid()));
        EXPECT_EQ(holder.region, "firmware");
        EXPECT_GE(holder.since, before);
    }
    // Released with the object: the next process gets it.
    EXPECT_FALSE(busyInAnotherProcess());
    struct stat status {};
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    // The mask drops the file type bits. tryTake made this folder, and it must be open to its
    // owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// A second hold from the same thread succeeds while a second thread of the same process is
// refused, so a hold belongs to a thread and not to the process.
TEST_F(BoardLockTest, NestedInOneThreadBusyForAnother) {
    BoardLock outer = BoardLock::tryTake(kBdf, "cu-info");
    ASSERT_TRUE(outer.held());
    {
        BoardLock inner = BoardLock::tryTake(kBdf, "");
        EXPECT_TRUE(inner.held());
        // Starts as the opposite of the expected answer, so the check passes only if the thread
        // really stored its result.
        BoardLockState seen = BoardLockState::Held;
        std::thread other([&] { seen = BoardLock::tryTake(kBdf, "").state(); });
        other.join();
        EXPECT_EQ(seen, BoardLockState::Busy);
    }
    // The inner hold's end leaves the outer one.
    EXPECT_TRUE(busyInAnotherProcess());
    // Another board is another lock.
    EXPECT_TRUE(BoardLock::tryTake("0000:04:00.0", "").held());
    // Ends the outer hold while its object is still in scope; the next child must then find the
    // lock free.
    outer.release();
    EXPECT_FALSE(busyInAnotherProcess());
}

TEST_F(BoardLockTest, TakeWaitsForTheHolder) {
    BoardLock lock = BoardLock::tryTake(kBdf, "hw-info");
    ASSERT_TRUE(lock.held());
    // The release comes from a different thread than the one that took the lock, and it must free
    // the lock all the same.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        lock.release();
    });
    BoardLockState waited = BoardLockState::Busy;
    // The taker needs its own thread, since a nested take on the main thread would succeed at
    // once. It has 10 seconds against a release after about 200 ms, and its temporary lock ends
    // with the statement, leaving the board free for the next step.
    std::thread taker(
        [&] { waited = BoardLock::take(kBdf, "", std::chrono::seconds(10)).state(); });
    taker.join();
    releaser.join();
    EXPECT_EQ(waited, BoardLockState::Held);
    // Without the wait the answer is busy at once.
    BoardLock again = BoardLock::tryTake(kBdf, "");
    ASSERT_TRUE(again.held());
    BoardLockState quick = BoardLockState::Held;
    std::thread other([&] { quick = BoardLock::take(kBdf, "", std::chrono::seconds(0)).state(); });
    other.join();
    EXPECT_EQ(quick, BoardLockState::Busy);
}

// Readers share the lock with each other and never with a change; a reader makes nothing, and
// where no change ever locked the board there is nothing to wait for.
TEST_F(BoardLockTest, ReadersShareAndExcludeChanges) {
    {
        // The lock folder does not exist yet, so the reader counts as holding without any file to
        // lock, and the check below makes sure it did not create one.
        BoardLock reader = BoardLock::tryShare(kBdf);
        EXPECT_TRUE(reader.held());
        EXPECT_FALSE(std::filesystem::exists(folder));
    }
    // Runs a check in a forked child and passes its answer back as the exit status. The checks
    // return a bool because a failed EXPECT inside the child would not be recorded in the parent.
    auto inChild = [](const std::function<bool()>& check) {
        const pid_t child = fork();
        if (child == 0) {
            _exit(check() ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    {
        BoardLock change = BoardLock::tryTake(kBdf, "hw-info");
        ASSERT_TRUE(change.held());
        // This thread reads under its own change; another process may not.
        EXPECT_TRUE(BoardLock::tryShare(kBdf).held());
        EXPECT_TRUE(inChild([] {
            // A refused reader still learns who holds the lock: the region comes from the parent's
            // record.
            const BoardLock reader = BoardLock::tryShare(kBdf);
            return reader.state() == BoardLockState::Busy && reader.holder().region == "hw-info";
        }));
    }
    // The change ended with its block, but a change has now locked this board, so unlike the first
    // reader this one must really keep changes out, as the children below confirm.
    BoardLock reader = BoardLock::tryShare(kBdf);
    ASSERT_TRUE(reader.held());
    EXPECT_TRUE(inChild([] { return BoardLock::tryShare(kBdf).held(); }));
    EXPECT_TRUE(
        inChild([] { return BoardLock::tryTake(kBdf, "").state() == BoardLockState::Busy; }));
    reader.release();
    EXPECT_TRUE(inChild([] { return BoardLock::tryTake(kBdf, "").held(); }));
}

// Places a lock must not be taken in: nobody else may plant the folder or the file.
TEST_F(BoardLockTest, AFolderOrFileThatIsNotSafeIsRefused) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const std::string elsewhere = root + "/elsewhere";
    // Each case builds one unfit place from an empty start, with the rest in order, so the refusal
    // can be traced to the one thing named in its text.
    const Case cases[] = {
        {"a folder open to others",
         [&] {
             std::filesystem::create_directory(folder);
             // Set by chmod because the mode of a newly created directory depends on the process's
             // umask.
             chmod(folder.c_str(), 0755);
         }},
        {"a symbolic link as the folder",
         [&] {
             std::filesystem::create_directory(elsewhere);
             // The link's target has the proper mode, so it is the link itself that must cause the
             // refusal.
             chmod(elsewhere.c_str(), 0700);
             std::filesystem::create_directory_symlink(elsewhere, folder);
         }},
        {"a symbolic link as the lock file",
         [&] {
             std::filesystem::create_directory(folder);
             chmod(folder.c_str(), 0700);
             std::ofstream(elsewhere + ".target") << "x";
             std::filesystem::create_symlink(elsewhere + ".target", folder + "/" + kBdf + ".lock");
         }},
        {"a FIFO as the lock file",
         [&] {
             std::filesystem::create_directory(folder);
             chmod(folder.c_str(), 0700);
             // Opening a FIFO can block until someone opens the other end, so this case also needs
             // tryTake to come back at all.
             mkfifo((folder + "/" + kBdf + ".lock").c_str(), 0600);
         }},
        {"a file as the folder", [&] { std::ofstream(folder) << "x"; }},
    };
    for (const Case& c : cases) {
        // remove_all deletes a symbolic link and not what it points to, so the link's target needs
        // a removal of its own.
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(elsewhere);
        c.arrange();
        const BoardLock lock = BoardLock::tryTake(kBdf, "");
        EXPECT_EQ(lock.state(), BoardLockState::Unavailable) << c.what;
        EXPECT_FALSE(lock.error().empty()) << c.what;
    }
    // An address that is not one names no file.
    std::filesystem::remove_all(folder);
    // Pasted into a path, the first address would climb out of the lock folder. Each of these must
    // be refused and must give an empty path.
    for (const char* address : {"../../etc/passwd", "", "0000:03:00.0/x"}) {
        EXPECT_EQ(BoardLock::tryTake(address, "").state(), BoardLockState::Unavailable) << address;
        EXPECT_EQ(boardLockPath(address), "") << address;
    }
    EXPECT_EQ(boardLockPath(kBdf), folder + "/0000:03:00.0.lock");
}

}  // namespace
}  // namespace rudovad
