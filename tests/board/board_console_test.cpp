/*
 * Runs console commands, the console stream and the log ring against simulated firmware that works
 * on the same memory as the code under test. Most tests set the firmware's behaviour or log first,
 * then call the board function and compare the text, result code or elapsed time. Stream reads go
 * through readStream, which keeps reader and firmware in step, while log tests that append text
 * wait for the firmware to have written it before they read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "board/console.h"
#include "board/log_ring.h"
#include "board/physical_memory.h"
#include "board_firmware_fixture.h"
#include "common/result_codes.h"
#include "host_lockstep.h"
#include "sim/machine.h"

namespace rudovad {
namespace {

using Clock = std::chrono::steady_clock;
using testing::kTestRegion1;

constexpr uint64_t kRing = kTestRegion1 + 0xB80000;
constexpr uint32_t kRingText = 0xFFB00;

class BoardConsole : public testing::BoardWithFirmware {
  protected:
    std::string ringText(const std::vector<char>& text, uint32_t count) const {
        return std::string(text.data(), count);
    }
    // Gives the firmware at least two seconds (2000 sleeps of 1 ms) to put appended text in the
    // ring. Running out of time is not reported here; the caller's next check on the text fails
    // instead.
    void waitForLog() const {
        for (int i = 0; i < 2000 && !firmware->logWritten(0); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The result starts as TimedOut, so a read that never ran cannot pass for Ok. The pass count
    // must be above zero, or the read finished without the firmware pacing it and the test proves
    // nothing about their interplay.
    ConsoleResult readStream(char* text, uint32_t capacity, bool wait) {
        ConsoleResult result = ConsoleResult::TimedOut;
        const uint32_t passes = testing::runInLockstep(
            *firmware, [&] { result = readConsoleText(device, text, capacity, wait); });
        EXPECT_GT(passes, 0u) << "the stream's accesses were paced by the firmware";
        return result;
    }

    // Filled with 0x7F rather than zeros, so a zero byte found after the text was written by the
    // code under test.
    std::vector<char> output = std::vector<char>(kRingText, '\x7F');
};

TEST_F(BoardConsole, CommandOutputComesFromTheRing) {
    struct Case {
        const char* command;
        const char* output;
    };
    const Case cases[] = {
        {"echo hello board", "hello board\n"},
        {"version", "mcufw_v2.4.1\n"},
        {"help", "commands: echo TEXT, help, version\n"},
        {"reboot", "unknown command: reboot\n"},
    };
    // The buffer is reused without clearing, so the ending zero matters: the 24 characters for
    // "reboot" follow the 35 for "help", and a missing zero would leave the older tail visible.
    for (const Case& c : cases) {
        EXPECT_EQ(runConsoleCommand(device, c.command, output.data(), 2), ConsoleResult::Ok)
            << c.command;
        EXPECT_STREQ(output.data(), c.output);
        EXPECT_EQ(firmware->lastCommand(0), c.command);
        EXPECT_EQ(memory.read32(kRing) & 3u, 0u) << "ring released";
    }
}

TEST_F(BoardConsole, LongestCommandFitsTheCommandArea) {
    // "echo " takes 5 characters, so 5 + 1018 = 1023, or 1024 bytes with the ending zero.
    std::string command = "echo " + std::string(1018, 'x');  // 1023 characters
    EXPECT_EQ(runConsoleCommand(device, command.c_str(), output.data(), 2), ConsoleResult::Ok);
    EXPECT_EQ(std::string(output.data()), std::string(1018, 'x') + "\n");
}

TEST_F(BoardConsole, StreamDeliversEveryByteOnce) {
    sim::FirmwareBehaviour behaviour;
    behaviour.consoleStreamText = "boot ok\r\nqorv> status\r\nall good\r\n";
    firmware->setBehaviour(0, behaviour);
    char text[128];
    EXPECT_EQ(readStream(text, sizeof(text), true), ConsoleResult::Ok);
    EXPECT_EQ(std::string(text), behaviour.consoleStreamText);
}

TEST_F(BoardConsole, StreamFillingTheBufferStopsAtItsEnd) {
    // One byte more than the capacity passed, as a guard: all 8 bytes hold text with no ending
    // zero, and the ninth must stay '#'.
    std::vector<char> text(9, '#');
    EXPECT_EQ(readStream(text.data(), 8, true), ConsoleResult::StreamFilledBuffer);
    EXPECT_EQ(std::string(text.data(), 8), std::string("qorv-mcu"));
    EXPECT_EQ(text[8], '#');
}

TEST_F(BoardConsole, StreamEndingLateIsWaitedFor) {
    sim::FirmwareBehaviour behaviour;
    behaviour.consoleStreamText = "late";
    behaviour.streamEnd = sim::StreamEnd::Late;
    behaviour.streamEndDelayMs = 300;
    firmware->setBehaviour(0, behaviour);
    char text[16];
    EXPECT_EQ(readStream(text, sizeof(text), true), ConsoleResult::Ok);
    EXPECT_STREQ(text, "late");
}

TEST_F(BoardConsole, StreamThatNeverEndsGivesUpAfterTheIdleLimit) {
    sim::FirmwareBehaviour behaviour;
    behaviour.consoleStreamText = "partial";
    behaviour.streamEnd = sim::StreamEnd::Never;
    firmware->setBehaviour(0, behaviour);
    char text[16];
    Clock::time_point begin = Clock::now();
    EXPECT_EQ(readStream(text, sizeof(text), true), ConsoleResult::TimedOut);
    auto elapsed = Clock::now() - begin;
    EXPECT_GE(elapsed, std::chrono::milliseconds(kConsoleIdleLimitMilliseconds));
    EXPECT_LT(elapsed, std::chrono::milliseconds(kConsoleIdleLimitMilliseconds + 2000));
    // Text received before the timeout is still delivered. Only its 7 bytes are compared, so the
    // check does not depend on an ending zero.
    EXPECT_EQ(std::string(text, 7), "partial");
}

TEST_F(BoardConsole, LogGrowsAndTheCursorFollowsIt) {
    sim::BoardDesc board;
    board.firmware.initialLog = {"mcu start", "pll locked"};
    start(2, board);
    uint32_t cursor = 0;
    uint32_t count = readLogRing(device, output.data(), &cursor, false);
    EXPECT_EQ(ringText(output, count), "mcu start\npll locked\n");
    firmware->appendLog(0, "fan 40%\n");
    waitForLog();
    // The cursor left by the first read makes this one return only the appended line, and a third
    // read with nothing new returns 0.
    count = readLogRing(device, output.data(), &cursor, false);
    EXPECT_EQ(ringText(output, count), "fan 40%\n");
    EXPECT_EQ(readLogRing(device, output.data(), &cursor, false), 0u);
}

TEST_F(BoardConsole, WrappedLogKeepsTheNewestText) {
    std::string all;
    // Exceeds the ring's text by at least 0x8000 bytes, enough to wrap it but little enough to
    // leave the write position below 0x10000.
    for (int i = 0; all.size() < kRingText + 0x8000; ++i) {
        all += "line " + std::to_string(i) + " of the wrapping log\n";
    }
    firmware->appendLog(0, all);
    waitForLog();
    uint32_t ringEnd = memory.read32(kRing + 12);
    EXPECT_LT(ringEnd, 0x10000u) << "the write position has wrapped";
    uint32_t count = readLogRing(device, output.data(), nullptr, false);
    // A full ring yields one byte less than its size, which leaves room in the equally large
    // buffer for the zero checked below.
    ASSERT_EQ(count, kRingText - 1);
    EXPECT_EQ(ringText(output, count), all.substr(all.size() - count));
    EXPECT_EQ(output[count], '\0');
}

TEST_F(BoardConsole, BusyRingIsTakenAfterTheBoundedWait) {
    sim::BoardDesc board;
    board.firmware.initialLog = {"held by the firmware"};
    board.firmware.keepRingBusy = true;
    start(1, board);
    Clock::time_point begin = Clock::now();
    uint32_t count = readLogRing(device, output.data(), nullptr, false);
    auto elapsed = Clock::now() - begin;
    // The ring never becomes free here, so the reader must wait at least ten seconds and then
    // return the text anyway.
    EXPECT_GE(elapsed, std::chrono::seconds(10));
    EXPECT_EQ(ringText(output, count), "held by the firmware\n");
}

TEST(BoardConsoleOnMachine, FirmwareOfASimulatedMachine) {
    sim::Machine machine(sim::defaultMachineDesc());
    sim::Firmware firmware(machine);
    testing::MemoryFileWorld memory(machine.memPath());
    for (const sim::GpuDesc& gpu : machine.desc().gpus) {
        PciFunction pci;
        pci.bdf = gpu.bdf;
        pci.modelIndex = sim::modelIndexOf(gpu.deviceId);
        pci.regionAddress = {gpu.region0Base, gpu.region1Base};
        pci.regionSize = {gpu.region0Size, gpu.region1Size};
        Board device(pci);
        std::vector<char> output(kRingText);
        // Each board echoes its own address, so an answer taken from another GPU's ring would not
        // match.
        std::string command = "echo " + gpu.bdf;
        EXPECT_EQ(runConsoleCommand(device, command.c_str(), output.data(), 2), ConsoleResult::Ok);
        EXPECT_EQ(std::string(output.data()), gpu.bdf + "\n");
    }
}

}  // namespace
}  // namespace rudovad
