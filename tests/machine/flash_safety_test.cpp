// rudovad-flash when more than one thing reaches for a board, or the tool is stopped: two runs at
// once, a host reading documents during a write, stop signals, and journals that a kill or a
// hand left behind. Every test checks the board's bytes afterwards.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/crc.h"
#include "flash_tool_run.h"
#include "host_support.h"
#include "probe_run.h"
#include "sim/board_contents.h"
#include "sim/firmware.h"

namespace rudovad::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr const char* kA300 = "0000:03:00.0";  // the demo machine's first board, model row 0
constexpr uint32_t kCuInfoFlash = 0x7B000;
constexpr uint32_t kHwInfoFlash = 0x7E000;
constexpr uint32_t kBlockSize = 8192;
constexpr const char* kHeldMessage =
    "finishing the write of hw-info; interrupting now would leave the board half-written";

// A machine whose first board's firmware writes in pieces of 1 KiB with a pause after each, so
// a block write takes 8 pauses: long enough to meet it half way.
sim::MachineDesc slowWrites(uint32_t pauseMs, uint32_t stopsAfterPieces = 0) {
    sim::MachineDesc desc = sim::defaultMachineDesc();
    sim::FirmwareTiming& timing = desc.gpus[0].board.firmware.timing;
    timing.writePieceBytes = 0x400;
    timing.writePiecePauseMs = pauseMs;
    timing.writeStopsAfterPieces = stopsAfterPieces;
    return desc;
}

Bytes hwBlock(const std::string& serial) {
    return sim::buildBoardInfoBlock(
        firmware::BoardRegion::HwInfoBlock,
        sim::withItem(sim::defaultHardwareItems(0, kA300), "HW_SN", sim::textValue(serial)));
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

bool startsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The host's process ID of the rudovad-flash run whose arguments hold token, or 0. The tool runs
// in a process namespace of its own; this one sees it under its host ID.
pid_t toolProcess(const std::string& token) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    pid_t found = 0;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        std::ifstream in("/proc/" + std::string(entry->d_name) + "/cmdline", std::ios::binary);
        std::vector<std::string> argv;
        std::string argument;
        while (std::getline(in, argument, '\0')) {
            argv.push_back(argument);
        }
        if (!argv.empty() && argv[0] == RUDOVAD_FLASH_PATH &&
            std::find(argv.begin(), argv.end(), token) != argv.end()) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

class FlashSafety : public ::testing::Test {
  protected:
    void start(const sim::MachineDesc& desc) {
        machine = std::make_unique<sim::Machine>(desc);
        firmware = std::make_unique<sim::Firmware>(*machine);
    }
    std::string file(const std::string& name) const { return machine->root() + "/" + name; }
    std::string journal(const std::string& stateDir) const {
        return stateDir + "/flash-0000-03-00.0.journal";
    }
    Bytes region(uint32_t flashOffset) const {
        return firmware->readFlash(0, flashOffset, kBlockSize);
    }

    // rudovad-flash with arguments in the machine; board commands name their state folder.
    sim::RunResult flash(const std::vector<std::string>& arguments,
                         const sim::SandboxOptions& options = {}) const {
        std::vector<std::string> argv = {RUDOVAD_FLASH_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return sim::runInMachine(*machine, argv, options);
    }
    std::future<sim::RunResult> flashAtOnce(const std::vector<std::string>& arguments) const {
        return std::async(std::launch::async, [this, arguments] { return flash(arguments); });
    }
    // rudovad-flash run by a shell from folder.
    sim::RunResult flashIn(const std::string& folder, const std::string& arguments) const {
        return sim::runInMachine(*machine, {"/bin/sh", "-c",
                                            "cd '" + folder + "' && exec " +
                                                std::string(RUDOVAD_FLASH_PATH) + " " + arguments});
    }
    std::vector<std::string> writeOf(const std::string& blockFile, const std::string& stateDir,
                                     std::vector<std::string> more = {}) const {
        std::vector<std::string> arguments = {"write", "--region",    "hw-info", blockFile,
                                              "--bdf", kA300,         "--yes",   "--retries",
                                              "30",    "--state-dir", stateDir};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
    bool writeUnderWay() const {
        return firmware->writeInProgress(0) && firmware->writePiecesApplied(0) > 0;
    }

    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<sim::Firmware> firmware;
};

// Two writes of one board started together: one writes and verifies, the other finds the board
// busy and changes nothing; with --wait the second runs after the first. The board holds
// exactly one of the two images, the last one that ran.
TEST_F(FlashSafety, TwoWritesAtOnceNeverMix) {
    struct Case {
        const char* what;
        std::vector<std::string> waitOption;
        bool bothRun;
    };
    const Case cases[] = {
        {"without --wait", {}, false},
        {"with --wait", {"--wait", "60"}, true},
    };
    for (const Case& c : cases) {
        start(slowWrites(100));
        const Bytes before = region(kHwInfoFlash);
        const Bytes first = hwBlock("QA3FIRSTWRITE01");
        const Bytes second = hwBlock("QA3SECONDWRITE2");
        writeBytes(file("first.bin"), first);
        writeBytes(file("second.bin"), second);
        const std::string state = file("state");
        auto one = flashAtOnce(writeOf(file("first.bin"), state, c.waitOption));
        auto two = flashAtOnce(writeOf(file("second.bin"), state, c.waitOption));
        const sim::RunResult runs[] = {one.get(), two.get()};
        const Bytes* images[] = {&first, &second};
        int verified = 0;
        const Bytes* lastWritten = nullptr;
        for (int i = 0; i < 2; ++i) {
            const sim::RunResult& run = runs[i];
            if (run.exitCode == 0) {
                ++verified;
                EXPECT_NE(run.out.find("verified: hw-info matches the 8192 bytes written"),
                          std::string::npos)
                    << c.what << run.out;
                EXPECT_EQ(run.err.find("unfinished"), std::string::npos) << c.what << run.err;
                // Each backup holds what the board held when that run began: the original, or
                // the other run's image when that one ran first.
                const Bytes backup = readBytes(backupPathIn(run.out));
                const bool ranSecond = backup == *images[1 - i];
                EXPECT_TRUE(backup == before || ranSecond) << c.what;
                if (ranSecond || lastWritten == nullptr) {
                    lastWritten = images[i];
                }
            } else {
                EXPECT_EQ(run.exitCode, 1) << c.what << run.err;
                EXPECT_TRUE(startsWith(lastErrorLine(run), "rudovad-flash: busy: "))
                    << c.what << run.err;
                EXPECT_EQ(run.out.find("backup of"), std::string::npos) << c.what << run.out;
            }
        }
        EXPECT_EQ(verified, c.bothRun ? 2 : 1) << c.what;
        ASSERT_NE(lastWritten, nullptr) << c.what;
        EXPECT_EQ(region(kHwInfoFlash), *lastWritten) << c.what;
        EXPECT_FALSE(std::filesystem::exists(journal(state))) << c.what;
    }
}

// The busy message names the process, the region and the board.
TEST_F(FlashSafety, ABusyBoardNamesItsWriter) {
    start(slowWrites(150));
    writeBytes(file("new.bin"), hwBlock("QA3BUSYMESSAGE1"));
    auto writer = flashAtOnce(writeOf(file("new.bin"), file("state")));
    ASSERT_TRUE(waitUntil([&] { return writeUnderWay(); }, std::chrono::seconds(20)));
    const sim::RunResult reader = flash({"read", "--region", "cu-info", file("cu.bin"), "--bdf",
                                         kA300, "--state-dir", file("state")});
    EXPECT_EQ(reader.exitCode, 1);
    const std::string line = lastErrorLine(reader);
    EXPECT_TRUE(startsWith(line, "rudovad-flash: busy: process ")) << line;
    EXPECT_NE(line.find(" is writing region hw-info of 0000:03:00.0 since "), std::string::npos)
        << line;
    EXPECT_FALSE(std::filesystem::exists(file("cu.bin")));
    // Register reads go on, and say nothing of the running change's journal.
    const sim::RunResult info =
        flash({"info", "--bdf", kA300, "--json", "--state-dir", file("state")});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.err, "");
    EXPECT_TRUE(firmware->writeInProgress(0));
    const sim::RunResult written = writer.get();
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(region(kHwInfoFlash), hwBlock("QA3BUSYMESSAGE1"));
}

// A host reading documents while a write runs: each call returns at once, without the board's
// information items (the board is busy), and the first call after the write has them again: a
// static section built during the write is built anew. The write verifies.
TEST_F(FlashSafety, DocumentsDuringAWriteLeaveTheBoardAloneAndComeBackWhole) {
    start(slowWrites(250));
    const Json before = infoDocument(sim::defaultMachineDesc());
    const std::string serial = staticItem(before, 0, "GPU_SN");
    ASSERT_FALSE(serial.empty());
    writeBytes(file("new.bin"), hwBlock("QA3DOCUMENTWRT1"));
    auto writer = flashAtOnce(writeOf(file("new.bin"), file("state")));
    ASSERT_TRUE(waitUntil([&] { return writeUnderWay(); }, std::chrono::seconds(20)));
    const std::string ended = file("write-ended");
    std::promise<void> written;
    std::thread marker([&] {
        const sim::RunResult run = writer.get();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("verified: hw-info matches"), std::string::npos) << run.out;
        std::ofstream(ended) << "done";
    });
    const auto started = Clock::now();
    ProbeRun probe = runProbe(
        *machine, {"info:1048576", "info:1048576",
                   "sh:while [ ! -e '" + ended + "' ]; do sleep 0.05; done", "info:1048576"});
    marker.join();
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    ASSERT_EQ(probe.steps.size(), 4u);
    // The two calls during the write took far less than the write itself (2 s).
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
    for (size_t step : {0u, 1u}) {
        ASSERT_EQ(probe.steps[step].at("result"), 0) << step;
        const Json during = Json::parse(probe.steps[step].at("text").get<std::string>());
        EXPECT_EQ(staticItem(during, 0, "GPU_SN"), "") << step;
    }
    const Json after = Json::parse(probe.steps[3].at("text").get<std::string>());
    EXPECT_EQ(staticItem(after, 0, "GPU_SN"), "QA3DOCUMENTWRT1");
    EXPECT_EQ(region(kHwInfoFlash), hwBlock("QA3DOCUMENTWRT1"));
}

// SIGINT, SIGTERM and SIGHUP during the write are held: the tool says so once, finishes,
// verifies, removes the journal, and ends with the signal's status. A second signal changes
// nothing.
TEST_F(FlashSafety, StopSignalsDuringAWriteEndWithAVerifiedBoard) {
    struct Case {
        const char* what;
        int signal;
    };
    const Case cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
    for (const Case& c : cases) {
        start(slowWrites(150));
        const Bytes block = hwBlock("QA3HELDSIGNAL01");
        writeBytes(file("new.bin"), block);
        const std::string state = file(std::string("state-") + c.what);
        auto writer = flashAtOnce(writeOf(file("new.bin"), state));
        ASSERT_TRUE(waitUntil([&] { return writeUnderWay(); }, std::chrono::seconds(20))) << c.what;
        const pid_t tool = toolProcess(state);
        ASSERT_GT(tool, 0) << c.what;
        ASSERT_EQ(kill(tool, c.signal), 0) << c.what;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(tool, c.signal);
        const sim::RunResult run = writer.get();
        EXPECT_EQ(run.exitCode, 128 + c.signal) << c.what << run.err;
        EXPECT_EQ(countOf(run.err, kHeldMessage), 1u) << c.what << run.err;
        EXPECT_NE(run.out.find("verified: hw-info matches the 8192 bytes written"),
                  std::string::npos)
            << c.what << run.out;
        EXPECT_EQ(region(kHwInfoFlash), block) << c.what;
        EXPECT_FALSE(std::filesystem::exists(journal(state))) << c.what;
    }
}

// Two erases of the two blocks of one GPU at once, each with its state folder or both with one:
// whatever the order, each backup holds its own region's bytes, and every "verified" is true.
// RUDOVAD_FLASH_RACE_ATTEMPTS sets the number of rounds (60 for a thorough run).
TEST_F(FlashSafety, TwoErasesAtOnceKeepTheirOwnBackups) {
    const char* asked = std::getenv("RUDOVAD_FLASH_RACE_ATTEMPTS");
    const int attempts = asked != nullptr ? std::max(1, std::atoi(asked)) : 2;
    start(slowWrites(10));
    const Bytes cuBefore = region(kCuInfoFlash);
    const Bytes hwBefore = region(kHwInfoFlash);
    const Bytes erased(kBlockSize, 0xFF);
    for (bool shared : {false, true}) {
        for (int attempt = 0; attempt < attempts; ++attempt) {
            firmware->writeFlash(0, kCuInfoFlash, cuBefore);
            firmware->writeFlash(0, kHwInfoFlash, hwBefore);
            const std::string round = std::to_string(shared) + "-" + std::to_string(attempt);
            const std::string cuState = file("state-" + round + (shared ? "" : "-cu"));
            const std::string hwState = file("state-" + round + (shared ? "" : "-hw"));
            // Every other round waits; the others may find the board busy.
            std::vector<std::string> wait;
            if (attempt % 2 == 1) {
                wait = {"--wait", "60"};
            }
            auto eraseOf = [&](const char* name, const std::string& state) {
                std::vector<std::string> arguments = {"erase", "--region", name,          "--bdf",
                                                      kA300,   "--yes",    "--state-dir", state};
                arguments.insert(arguments.end(), wait.begin(), wait.end());
                return flashAtOnce(arguments);
            };
            auto cu = eraseOf("cu-info", cuState);
            auto hw = eraseOf("hw-info", hwState);
            struct Outcome {
                sim::RunResult run;
                uint32_t flash;
                const Bytes* before;
                const char* name;
            } outcomes[] = {{cu.get(), kCuInfoFlash, &cuBefore, "cu-info"},
                            {hw.get(), kHwInfoFlash, &hwBefore, "hw-info"}};
            for (const Outcome& o : outcomes) {
                const std::string where = round + " " + o.name + ": ";
                if (o.run.exitCode == 0) {
                    EXPECT_NE(o.run.out.find(std::string("verified: ") + o.name + " is erased"),
                              std::string::npos)
                        << where << o.run.out;
                    EXPECT_EQ(region(o.flash), erased) << where;
                    EXPECT_EQ(readBytes(backupPathIn(o.run.out)), *o.before) << where;
                } else {
                    EXPECT_EQ(o.run.exitCode, 1) << where << o.run.err;
                    EXPECT_TRUE(wait.empty()) << where << o.run.err;
                    EXPECT_TRUE(startsWith(lastErrorLine(o.run), "rudovad-flash: busy: "))
                        << where << o.run.err;
                    EXPECT_EQ(region(o.flash), *o.before) << where;
                }
            }
            EXPECT_FALSE(std::filesystem::exists(journal(cuState))) << round;
            EXPECT_FALSE(std::filesystem::exists(journal(hwState))) << round;
        }
    }
}

// A write that the board stopped half way leaves its journal; the journal names its backup by
// absolute path, so a restore run from another folder, where a file of the same name holds
// other bytes, puts back the right ones. A backup that is not the one taken is refused.
TEST_F(FlashSafety, RestoreFromAnotherFolderUsesTheJournalsBackup) {
    for (bool replaceBackup : {false, true}) {
        start(slowWrites(5, 3));
        const Bytes before = region(kHwInfoFlash);
        std::filesystem::create_directories(file("here"));
        std::filesystem::create_directories(file("elsewhere"));
        writeBytes(file("new.bin"), hwBlock("QA3STOPPEDWRITE"));
        Bytes noise(kBlockSize);
        std::mt19937 random(7);
        for (uint8_t& byte : noise) {
            byte = static_cast<uint8_t>(random());
        }
        writeBytes(file("elsewhere/hw.bak"), noise);
        const std::string state = file("state");
        sim::RunResult run =
            flashIn(file("here"), "write --region hw-info " + file("new.bin") + " --bdf " + kA300 +
                                      " --yes --retries 1 --backup hw.bak --state-dir " + state);
        ASSERT_EQ(run.exitCode, 1) << run.out << run.err;
        ASSERT_TRUE(std::filesystem::exists(journal(state))) << run.out;
        EXPECT_EQ(backupPathIn(run.out), file("here/hw.bak")) << run.out;
        const Bytes mixed = region(kHwInfoFlash);
        ASSERT_NE(mixed, before);
        firmware->setBehaviour(0, sim::FirmwareBehaviour{});
        if (replaceBackup) {
            Bytes other = before;
            other[100] ^= 0x01;
            writeBytes(file("here/hw.bak"), other);
        }

        run = flashIn(file("elsewhere"),
                      std::string("restore --bdf ") + kA300 + " --yes --state-dir " + state);
        if (replaceBackup) {
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_NE(lastErrorLine(run).find("is not the backup the journal"), std::string::npos)
                << run.err;
            EXPECT_NE(lastErrorLine(run).find("code 42"), std::string::npos) << run.err;
            EXPECT_EQ(region(kHwInfoFlash), mixed);
            EXPECT_TRUE(std::filesystem::exists(journal(state)));
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(region(kHwInfoFlash), before);
            EXPECT_FALSE(std::filesystem::exists(journal(state)));
        }
        EXPECT_EQ(readBytes(file("elsewhere/hw.bak")), noise);
    }
}

// The journal a kill leaves between the verify and the journal's removal: the board holds the
// new data. The next command says the change finished and removes the journal; restore does not
// roll it back.
TEST_F(FlashSafety, AJournalOfAFinishedChangeIsReportedFinished) {
    for (const char* command : {"info", "restore"}) {
        start(sim::defaultMachineDesc());
        const Bytes before = region(kHwInfoFlash);
        const Bytes block = hwBlock("QA3FINISHEDWRT1");
        writeBytes(file("new.bin"), block);
        const std::string state = file("state");
        sim::RunResult run = flash(writeOf(file("new.bin"), state));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string backup = backupPathIn(run.out);
        ASSERT_EQ(readBytes(backup), before);
        // The journal as the run wrote it before its change.
        std::ofstream(journal(state))
            << "rudovad flash journal 1\nbdf=0000:03:00.0\nregion=1\noperation=write\nbackup="
            << backup
            << "\nbackup_length=8192\nbackup_crc32=" << boardCrc32(before.data(), kBlockSize)
            << "\nlength=8192\ncrc32=" << boardCrc32(block.data(), kBlockSize) << "\nend\n";

        std::vector<std::string> arguments = {command, "--bdf", kA300, "--state-dir", state};
        if (std::string(command) == "restore") {
            arguments.push_back("--yes");
        }
        run = flash(arguments);
        EXPECT_EQ(run.exitCode, 0) << command << run.err;
        EXPECT_NE(run.out.find("the write of hw-info (region 1) on 0000:03:00.0 finished: the "
                               "region holds the new data"),
                  std::string::npos)
            << command << run.out;
        EXPECT_EQ(run.err.find("unfinished"), std::string::npos) << command << run.err;
        EXPECT_FALSE(std::filesystem::exists(journal(state))) << command;
        EXPECT_EQ(region(kHwInfoFlash), block) << command;
    }
}

// A FIFO where the journal would be: every board command says so at once instead of waiting
// for a writer, and a change is refused.
TEST_F(FlashSafety, AFifoAtTheJournalPathIsAClearErrorAtOnce) {
    start(sim::defaultMachineDesc());
    const Bytes before = region(kHwInfoFlash);
    const std::string state = file("state");
    std::filesystem::create_directories(state);
    ASSERT_EQ(mkfifo(journal(state).c_str(), 0600), 0);
    writeBytes(file("new.bin"), hwBlock("QA3FIFOJOURNAL1"));
    sim::SandboxOptions bounded;
    bounded.timeoutSeconds = 20;
    const auto started = Clock::now();
    sim::RunResult info = flash({"info", "--bdf", kA300, "--state-dir", state}, bounded);
    sim::RunResult write = flash(writeOf(file("new.bin"), state), bounded);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    EXPECT_FALSE(info.timedOut);
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.err.find(journal(state) + " of 0000:03:00.0 is not a regular file"),
              std::string::npos)
        << info.err;
    EXPECT_FALSE(write.timedOut);
    EXPECT_EQ(write.exitCode, 1) << write.err;
    EXPECT_TRUE(startsWith(lastErrorLine(write), "rudovad-flash: nothing changed: ")) << write.err;
    EXPECT_EQ(region(kHwInfoFlash), before);
}

// Backups are for their owner only, and a state folder that is a symbolic link is refused.
TEST_F(FlashSafety, BackupsArePrivateAndTheStateFolderIsNoLink) {
    start(sim::defaultMachineDesc());
    const Bytes before = region(kHwInfoFlash);
    writeBytes(file("new.bin"), hwBlock("QA3PRIVATEBAK01"));
    std::filesystem::create_directories(file("real-state"));
    std::filesystem::create_directory_symlink(file("real-state"), file("linked-state"));
    sim::RunResult run = flash(writeOf(file("new.bin"), file("linked-state"), {"--no-backup"}));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(lastErrorLine(run).find("not a folder"), std::string::npos) << run.err;
    EXPECT_EQ(region(kHwInfoFlash), before);

    run = flash(writeOf(file("new.bin"), file("fresh/state")));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    struct stat status {};
    ASSERT_EQ(stat(backupPathIn(run.out).c_str(), &status), 0) << run.out;
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A lock folder that is not one (here a file planted in its place): no change can take the lock,
// so the tool refuses, and document reads, which no change can then disturb, go on whole.
TEST_F(FlashSafety, AnUnusableLockFolderStopsChangesNotDocuments) {
    start(sim::defaultMachineDesc());
    const Bytes before = region(kHwInfoFlash);
    std::filesystem::create_directories(file("run-lock"));
    std::ofstream(file("run-lock/rudovad")) << "not a folder";
    writeBytes(file("new.bin"), hwBlock("QA3NOLOCKFOLDER"));
    const sim::RunResult run = flash(writeOf(file("new.bin"), file("state")));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(startsWith(lastErrorLine(run),
                           "rudovad-flash: the board 0000:03:00.0 cannot be "
                           "locked, nothing done: "))
        << run.err;
    EXPECT_EQ(region(kHwInfoFlash), before);
    ProbeRun probe = runProbe(*machine, {"info:1048576"});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    const Json document = Json::parse(probe.steps[0].at("text").get<std::string>());
    EXPECT_EQ(staticItem(document, 0, "GPU_SN"),
              staticItem(infoDocument(sim::defaultMachineDesc()), 0, "GPU_SN"));
}

}  // namespace
}  // namespace rudovad::test
