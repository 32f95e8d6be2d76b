#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/driver_contract.h"
#include "common/failed_reads.h"
#include "common/outside_world.h"
#include "host/command_runner.h"
#include "host/driver_text.h"
#include "host/read_once_scope.h"

namespace rudovad {
namespace {

class ReadOnceScopeFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/rudovad-read-once." +
                std::to_string(getpid());
        put("first\n");
    }
    void TearDown() override { std::remove(path_.c_str()); }

    void put(const std::string& text) const { std::ofstream(path_, std::ios::trunc) << text; }
    std::string read() const {
        std::string text;
        return readDriverFile(path_, text) ? text : "(unreadable)";
    }

    std::string path_;
};

TEST_F(ReadOnceScopeFiles, AFileIsReadOncePerScope) {
    {
        ReadOnceScope scope;
        EXPECT_EQ(read(), "first\n");
        put("second\n");
        EXPECT_EQ(read(), "first\n");
        // A write through the library (over the file's bytes, as to a driver attribute) is
        // seen by the next read.
        ASSERT_TRUE(writeDriverFile(path_, "third!\n"));
        EXPECT_EQ(read(), "third!\n");
    }
    put("fourth\n");
    EXPECT_EQ(read(), "fourth\n");
    put("fifth\n");
    EXPECT_EQ(read(), "fifth\n");
}

TEST_F(ReadOnceScopeFiles, AMissingFileStaysMissingWithinTheScope) {
    std::remove(path_.c_str());
    ReadOnceScope scope;
    EXPECT_EQ(read(), "(unreadable)");
    put("late\n");
    EXPECT_EQ(read(), "(unreadable)");
    {
        // A scope of its own reads afresh, and the outer one is back when it ends.
        ReadOnceScope inner;
        EXPECT_EQ(read(), "late\n");
    }
    EXPECT_EQ(read(), "(unreadable)");
}

// Answers kept by an owner from call to call are answers of one call only: the next call
// reads again, and a file that is gone is gone for it.
TEST_F(ReadOnceScopeFiles, KeptAnswersServeOneCallEach) {
    FileAnswers kept;
    {
        ReadOnceScope call(kept);
        EXPECT_EQ(read(), "first\n");
        put("second\n");
        EXPECT_EQ(read(), "first\n");
    }
    {
        ReadOnceScope call(kept);
        EXPECT_EQ(read(), "second\n");
        std::remove(path_.c_str());
        EXPECT_EQ(read(), "second\n");
    }
    ReadOnceScope call(kept);
    EXPECT_EQ(read(), "(unreadable)");
}

// Kept answers lent to call after call: a file both of the last two calls read is read before
// the next call asks for it, as it is at that moment.
TEST_F(ReadOnceScopeFiles, SteadyDriverFilesAreReadAheadAsTheyAreThen) {
    FileAnswers kept;
    for (const char* text : {"one\n", "two\n"}) {
        ReadOnceScope call(kept);
        put(text);
        readSteadyDriverFilesAhead();
        EXPECT_EQ(read(), text);
    }
    {
        ReadOnceScope call(kept);
        put("three\n");
        readSteadyDriverFilesAhead();
        put("four\n");
        EXPECT_EQ(read(), "three\n") << "the call's reading is the one made ahead";
    }
    {
        // Gone before the read ahead: the asker gets no text, even once the file is back.
        ReadOnceScope call(kept);
        std::remove(path_.c_str());
        readSteadyDriverFilesAhead();
        put("back\n");
        EXPECT_EQ(read(), "(unreadable)");
    }
    // The unreadable path was still asked for: it stays among those read ahead.
    ReadOnceScope call(kept);
    put("restored\n");
    readSteadyDriverFilesAhead();
    put("later\n");
    EXPECT_EQ(read(), "restored\n");
}

// Files of a fake driver, counting each read; a path in failing is a read that did not happen.
struct CountingFiles {
    std::map<std::string, std::string> texts;
    std::set<std::string> failing;
    std::map<std::string, int> reads;

    ReadOnceScope::FileReader reader() {
        return [this](const std::string& path, std::string& text) {
            ++reads[path];
            if (failing.count(path) != 0) {
                noteFailedRead();
                return false;
            }
            auto known = texts.find(path);
            if (known == texts.end()) {
                return false;
            }
            text = known->second;
            return true;
        };
    }
};

std::string askFor(ReadOnceScope& call, const std::string& path,
                   const ReadOnceScope::FileReader& read) {
    std::string text;
    return call.readFile(path, text, read) ? text : "(unreadable)";
}

// Calls that ask for their paths in orders of their own, some in the order of the call before,
// some not, and with paths dropped and new: each asker gets its own path's text, read once per
// call.
TEST(ReadOnceScopeAnswers, EachPathGetsItsOwnAnswerWhateverTheOrderOfTheCalls) {
    const std::vector<std::vector<std::string>> calls = {
        {"/a", "/b", "/c", "/d"},
        {"/a", "/b", "/c", "/d"},
        {"/a", "/c", "/b", "/d"},
        {"/a", "/b", "/d"},
        {"/e", "/a", "/b", "/d"},
        {"/a", "/b", "/d", "/e", "/a"},
        {"/d", "/b", "/a", "/e"},
        {"/a", "/b", "/c", "/d"},
        {"/c", "/c", "/b", "/a"},
        // "/c", asked right after "/a", is dropped by the call that does not ask for it.
        {"/a", "/c"},
        {"/a"},
        {"/a", "/b"},
    };
    CountingFiles files;
    FileAnswers kept;
    for (size_t n = 0; n < calls.size(); ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        for (const char* path : {"/a", "/b", "/c", "/d", "/e"}) {
            files.texts[path] = std::string(path) + " in call " + std::to_string(n);
        }
        files.reads.clear();
        ReadOnceScope call(kept);
        call.readSteadyFilesAhead(files.reader());
        for (const std::string& path : calls[n]) {
            EXPECT_EQ(askFor(call, path, files.reader()), files.texts[path]) << path;
        }
        for (const auto& [path, count] : files.reads) {
            EXPECT_EQ(count, 1) << path;
        }
    }
}

// Which calls before the last asked for the path, and whether the last call reads it ahead.
TEST(ReadOnceScopeReadAhead, OnlyAPathTheLastTwoCallsAskedForIsReadAhead) {
    struct Case {
        const char* what;
        std::vector<bool> askedBefore;  // one entry per call before the last, in order
        bool readAhead;
    };
    const Case cases[] = {
        {"the last two calls", {true, true}, true},
        {"every call of many", {true, true, true, true}, true},
        {"only the last call", {false, true}, false},
        {"one call, long ago", {true, false}, false},
        {"the last call did not ask", {true, true, false}, false},
        {"asked again after a gap", {true, false, true}, false},
        {"never", {false, false}, false},
    };
    const std::string path = "/driver/status";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingFiles files;
        FileAnswers kept;
        for (size_t n = 0; n < c.askedBefore.size(); ++n) {
            ReadOnceScope call(kept);
            files.texts[path] = "call " + std::to_string(n) + "\n";
            call.readSteadyFilesAhead(files.reader());
            if (c.askedBefore[n]) {
                EXPECT_EQ(askFor(call, path, files.reader()), files.texts[path]);
            }
        }
        ReadOnceScope call(kept);
        files.texts[path] = "ahead\n";
        const int readsBefore = files.reads[path];
        call.readSteadyFilesAhead(files.reader());
        EXPECT_EQ(files.reads[path] - readsBefore, c.readAhead ? 1 : 0);
        files.texts[path] = "asked\n";
        EXPECT_EQ(askFor(call, path, files.reader()), c.readAhead ? "ahead\n" : "asked\n");
        EXPECT_EQ(askFor(call, path, files.reader()), c.readAhead ? "ahead\n" : "asked\n");
        EXPECT_EQ(files.reads[path] - readsBefore, 1) << "one read in the call, ahead or not";
    }
}

// A read ahead that did not happen is, for every asker, a read that did not happen; the file
// read ahead beside it is an answer; the next call reads the file afresh.
TEST(ReadOnceScopeReadAhead, AFailedReadAheadIsAFailedReadForEachAsker) {
    CountingFiles files;
    files.texts = {{"/driver/failing", "f\n"}, {"/driver/fine", "g\n"}};
    FileAnswers kept;
    for (int n = 0; n < 2; ++n) {
        ReadOnceScope call(kept);
        call.readSteadyFilesAhead(files.reader());
        askFor(call, "/driver/failing", files.reader());
        askFor(call, "/driver/fine", files.reader());
    }
    {
        ReadOnceScope call(kept);
        files.failing.insert("/driver/failing");
        call.readSteadyFilesAhead(files.reader());
        files.failing.clear();
        EXPECT_EQ(files.reads["/driver/failing"], 3);
        for (int asker = 0; asker < 2; ++asker) {
            SCOPED_TRACE(asker);
            const FailedReadWatch failed;
            EXPECT_EQ(askFor(call, "/driver/failing", files.reader()), "(unreadable)");
            EXPECT_TRUE(failed.seen());
            int64_t number = -1;
            const FailedReadWatch failedNumber;
            EXPECT_FALSE(call.fileNumber(
                "/driver/failing", number, [](const std::string&) -> int64_t { return 1; },
                files.reader()));
            EXPECT_EQ(number, 0);
            EXPECT_TRUE(failedNumber.seen());
            const FailedReadWatch fine;
            EXPECT_EQ(askFor(call, "/driver/fine", files.reader()), "g\n");
            EXPECT_FALSE(fine.seen());
        }
        EXPECT_EQ(files.reads["/driver/failing"], 3) << "not read again within the call";
    }
    ReadOnceScope call(kept);
    call.readSteadyFilesAhead(files.reader());
    const FailedReadWatch failed;
    EXPECT_EQ(askFor(call, "/driver/failing", files.reader()), "f\n");
    EXPECT_FALSE(failed.seen());
    EXPECT_EQ(files.reads["/driver/failing"], 4);
}

// The number of a file read ahead is worked out from the text read ahead.
TEST(ReadOnceScopeReadAhead, AFilesNumberComesFromTheTextReadAhead) {
    CountingFiles files;
    FileAnswers kept;
    auto lengthOfText = [](const std::string& text) { return static_cast<int64_t>(text.size()); };
    // Read when asked in the first two calls, ahead in the third.
    const int64_t expected[] = {2, 2, 5};
    for (int64_t number : expected) {
        ReadOnceScope call(kept);
        files.texts["/driver/number"] = "12345";
        call.readSteadyFilesAhead(files.reader());
        files.texts["/driver/number"] = "12";
        int64_t got = -1;
        EXPECT_TRUE(call.fileNumber("/driver/number", got, lengthOfText, files.reader()));
        EXPECT_EQ(got, number);
    }
    EXPECT_EQ(files.reads["/driver/number"], 3);
}

int parses = 0;
int64_t lengthOf(const std::string& text) {
    ++parses;
    return static_cast<int64_t>(text.size());
}

// A file's number is worked out once per call, from the call's one reading; outside a scope
// every read parses.
TEST_F(ReadOnceScopeFiles, AFilesNumberIsParsedOncePerCall) {
    parses = 0;
    int64_t number = -1;
    {
        ReadOnceScope call;
        EXPECT_TRUE(readFileNumber(path_.c_str(), number, lengthOf));
        EXPECT_EQ(number, 6);
        put("longer text\n");
        EXPECT_TRUE(readFileNumber(path_.c_str(), number, lengthOf));
        EXPECT_EQ(number, 6);
        EXPECT_EQ(parses, 1);
        ASSERT_TRUE(writeDriverFile(path_, "written over it\n"));
        EXPECT_TRUE(readFileNumber(path_.c_str(), number, lengthOf));
        EXPECT_EQ(number, 16) << "a write through the library is seen";
        EXPECT_EQ(parses, 2);
    }
    EXPECT_TRUE(readFileNumber(path_.c_str(), number, lengthOf));
    EXPECT_TRUE(readFileNumber(path_.c_str(), number, lengthOf));
    EXPECT_EQ(parses, 4);
    std::remove(path_.c_str());
    ReadOnceScope call;
    EXPECT_FALSE(readFileNumber(path_.c_str(), number, lengthOf));
    EXPECT_EQ(number, 0);
    EXPECT_EQ(parses, 4);
}

// Each run of sh prints its own process ID: equal output means one run.
TEST(ReadOnceScopeDerived, AValueIsMadeOncePerScope) {
    int made = 0;
    auto make = [&made] { return ++made; };
    {
        ReadOnceScope call;
        EXPECT_EQ(*call.derived<int>("count", make), 1);
        EXPECT_EQ(*call.derived<int>("count", make), 1);
        EXPECT_EQ(*call.derived<int>("another", make), 2);
    }
    ReadOnceScope next;
    EXPECT_EQ(*next.derived<int>("count", make), 3) << "nothing is kept past the call";
}

TEST(ReadOnceScopePrograms, OnlyASharedCallRunsOncePerScope) {
    ProgramCall shared{{"sh", "-c", "echo $$"}};
    shared.sharedWithinCall = true;
    ProgramCall own = shared;
    own.sharedWithinCall = false;
    ProgramCall longer = shared;
    longer.outputCap *= 2;

    ReadOnceScope scope;
    const ProgramRun first = runProgram(shared);
    ASSERT_EQ(first.end, ProgramEnd::Exited);
    ASSERT_FALSE(first.output.empty());
    EXPECT_EQ(runProgram(shared).output, first.output);
    EXPECT_NE(runProgram(own).output, first.output);
    EXPECT_NE(runProgram(longer).output, first.output);
    {
        ReadOnceScope inner;
        EXPECT_NE(runProgram(shared).output, first.output);
    }
}

TEST(ReadOnceScopePrograms, WithoutAScopeEveryCallRuns) {
    ProgramCall shared{{"sh", "-c", "echo $$"}};
    shared.sharedWithinCall = true;
    EXPECT_EQ(ReadOnceScope::active(), nullptr);
    EXPECT_NE(runProgram(shared).output, runProgram(shared).output);
}

// Answers every program with one fixed run and records the time limit each was given.
class RecordingPrograms final : public OutsideWorld {
  public:
    explicit RecordingPrograms(ProgramRun answer) : answer_(std::move(answer)) {}
    ProgramRun runProgram(const ProgramCall& call) override {
        timeouts.push_back(call.timeout);
        return answer_;
    }
    bool readDriverFile(const std::string&, std::string&) override { return false; }
    bool writeDriverFile(const std::string&, const std::string&) override { return false; }
    void* mapPhysical(uint64_t, int32_t, int& descriptor) override {
        descriptor = -1;
        return nullptr;
    }
    void unmapPhysical(void*, int32_t, int) override {}

    std::vector<std::chrono::milliseconds> timeouts;

  private:
    ProgramRun answer_;
};

TEST(ReadOnceScopePrograms, AProgramGetsWhatIsLeftOfTheCallsTime) {
    RecordingPrograms world(ProgramRun{ProgramEnd::Exited, 0, "ok"});
    ScopedOutsideWorld replaced(world);
    ReadOnceScope call;
    EXPECT_LE(call.programsEnd() - call.started(), driver::kCallTimeLimit);
    runProgram({{"first"}});
    {
        ReadOnceScope::ProgramsEndBy soon(std::chrono::steady_clock::now() +
                                          std::chrono::milliseconds(300));
        runProgram({{"second"}});
    }
    runProgram({{"third"}});
    ASSERT_EQ(world.timeouts.size(), 3u);
    EXPECT_EQ(world.timeouts[0], driver::kCommandTimeout);
    EXPECT_GT(world.timeouts[1].count(), 0);
    EXPECT_LE(world.timeouts[1].count(), 300);
    EXPECT_EQ(world.timeouts[2], driver::kCommandTimeout);
}

TEST(ReadOnceScopePrograms, NoProgramStartsOnceTheCallsTimeIsUp) {
    RecordingPrograms world(ProgramRun{ProgramEnd::Exited, 0, "ok"});
    ScopedOutsideWorld replaced(world);
    ReadOnceScope call;
    ReadOnceScope::ProgramsEndBy past(std::chrono::steady_clock::now() -
                                      std::chrono::milliseconds(1));
    const FailedReadWatch watch;
    EXPECT_EQ(runProgram({{"late"}}).end, ProgramEnd::TimedOut);
    EXPECT_TRUE(world.timeouts.empty());
    EXPECT_TRUE(watch.seen());
}

TEST(ReadOnceScopePrograms, AHangingProgramIsStoppedAtTheCallsDeadline) {
    ReadOnceScope call;
    ReadOnceScope::ProgramsEndBy soon(std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(200));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runProgram({{"sleep", "5"}}).end, ProgramEnd::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// A run that did not start or did not end counts as a read that did not happen, every time its
// answer is handed out; a program that ran and failed is an answer.
TEST(ReadOnceScopePrograms, OnlyARunWithoutAnAnswerCountsAsAFailedRead) {
    struct Row {
        ProgramEnd end;
        int status;
        bool failed;
    };
    const Row rows[] = {{ProgramEnd::Exited, 0, false},      {ProgramEnd::Exited, 1, false},
                        {ProgramEnd::NotFound, -1, false},   {ProgramEnd::Signalled, -1, false},
                        {ProgramEnd::SpawnFailed, -1, true}, {ProgramEnd::TimedOut, -1, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.end));
        RecordingPrograms world(ProgramRun{row.end, row.status, ""});
        ScopedOutsideWorld replaced(world);
        ReadOnceScope call;
        ProgramCall shared{{"lspci", "-vv"}};
        shared.sharedWithinCall = true;
        const FailedReadWatch first;
        runProgram(shared);
        EXPECT_EQ(first.seen(), row.failed);
        const FailedReadWatch lent;
        runProgram(shared);
        EXPECT_EQ(world.timeouts.size(), 1u);
        EXPECT_EQ(lent.seen(), row.failed);
    }
}

}  // namespace
}  // namespace rudovad
