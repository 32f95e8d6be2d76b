/*
 * Runs the log ring reader and the console command calls against a memory file with no firmware
 * behind it. Each ring test writes the start and end indices and some text, calls readLogRing,
 * then compares the count, the output, the cursor and the words left in memory. The ring's first
 * word carries the host's lock bits, the word at +4 marks a pending command, the command text lies
 * at +256 and the log data at +0x500. Since nothing ever answers a command, the console tests show
 * what a time-out leaves behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "board/console.h"
#include "board/log_ring.h"
#include "board_memory_file.h"
#include "common/result_codes.h"

namespace rudovad {
namespace {

constexpr uint64_t kRing = testing::kTestRegion1 + 0xB80000;
constexpr uint64_t kData = kRing + 0x500;
// The 0x500 bytes before the data and the data itself make exactly 0x100000 bytes, which fit
// inside region 1 of the test device.
constexpr uint32_t kDataSize = 0xFFB00;

class LogRing : public ::testing::Test {
  protected:
    // The filler 0x7F occurs neither in the test text nor as a terminator, so a byte that still
    // has it was not written.
    void SetUp() override { output.assign(kDataSize, '\x7F'); }

    void header(uint32_t start, uint32_t end) {
        // Both words are indices into the data area, not addresses; the end is the write position,
        // one past the last character.
        memory.write32(kRing + 8, start);
        memory.write32(kRing + 12, end);
    }
    // Distinct printable text at [from, to) of the data area.
    void text(uint32_t from, uint32_t to) {
        // Letters follow the absolute index, so a copy from a wrong place differs unless it is off
        // by a multiple of 26. Parts of the area not written stay zero, which the reader takes as
        // no text.
        std::vector<uint8_t> bytes(to - from);
        for (uint32_t i = from; i < to; ++i) {
            bytes[i - from] = static_cast<uint8_t>('A' + i % 26);
        }
        memory.write(kData + from, bytes);
    }
    std::string expected(uint32_t from, uint32_t to) const {
        std::string s;
        for (uint32_t i = from; i < to; ++i) {
            s.push_back(static_cast<char>('A' + i % 26));
        }
        return s;
    }
    std::string copied(uint32_t count) const { return std::string(output.data(), count); }

    testing::MemoryFile memory{testing::kTestMemorySize};
    PciFunction pci = testing::testDevice(0);
    Board device{pci};
    std::vector<char> output;
};

// With the lock already held the reader does not search for older text: it copies 0x180 - 0x100 =
// 128 characters, though text also lies before 0x100. The terminator is not counted.
TEST_F(LogRing, LockHeldCopiesFromRingStart) {
    header(0x100, 0x180);
    text(0, 0x200);
    EXPECT_EQ(readLogRing(device, output.data(), nullptr, true), 128u);
    EXPECT_EQ(copied(128), expected(0x100, 0x180));
    EXPECT_EQ(output[128], '\0');
}

// The end lies below the start, so the copy runs to the end of the area and goes on at 0: 0x100 +
// 0x40 = 0x140 characters.
TEST_F(LogRing, WrappedTextContinuesFromIndexZero) {
    header(0xFFA00, 0x40);
    text(0xFFA00, kDataSize);
    text(0, 0x40);
    EXPECT_EQ(readLogRing(device, output.data(), nullptr, true), 0x140u);
    EXPECT_EQ(copied(0x140), expected(0xFFA00, kDataSize) + expected(0, 0x40));
    EXPECT_EQ(output[0x140], '\0');
}

// Without the lock held the reader searches from the write position for older text. It skips the
// zeros from 0x180 to 0x300, then copies 0xFF800 characters up to the area's end and 0x180 from
// its beginning, 0xFF980 together.
TEST_F(LogRing, SearchFindsOlderTextAfterTheWritePosition) {
    header(0x100, 0x180);
    text(0, 0x180);
    text(0x300, kDataSize);
    EXPECT_EQ(readLogRing(device, output.data(), nullptr, false), 0xFF980u);
    EXPECT_EQ(copied(0xFF980), expected(0x300, kDataSize) + expected(0, 0x180));
    EXPECT_EQ(memory.read32(kRing) & 3u, 0u) << "the ring is released";
}

// Nothing follows the write position here, so the search wraps to index 0 and stops at the first
// text at 0x10, giving 0x180 - 0x10 = 0x170.
TEST_F(LogRing, SearchFindsTheFirstTextBeforeRingStart) {
    header(0x100, 0x180);
    text(0x10, 0x180);
    EXPECT_EQ(readLogRing(device, output.data(), nullptr, false), 0x170u);
    EXPECT_EQ(copied(0x170), expected(0x10, 0x180));
}

TEST_F(LogRing, CursorGivesOnlyNewText) {
    header(0x100, 0x180);
    text(0, 0x300);
    // A valid cursor replaces both the ring start and the search: 0x180 - 0x150 = 0x30 characters
    // are new, and the cursor moves to the end index. The text beyond 0x180 must not be copied.
    uint32_t cursor = 0x150;
    EXPECT_EQ(readLogRing(device, output.data(), &cursor, false), 0x30u);
    EXPECT_EQ(copied(0x30), expected(0x150, 0x180));
    EXPECT_EQ(cursor, 0x180u);

    // Nothing new: output and cursor stay as they were.
    output.assign(kDataSize, '\x7F');
    EXPECT_EQ(readLogRing(device, output.data(), &cursor, false), 0u);
    EXPECT_EQ(output[0], '\x7F');
    EXPECT_EQ(cursor, 0x180u);

    header(0x100, 0x200);
    EXPECT_EQ(readLogRing(device, output.data(), &cursor, false), 0x80u);
    EXPECT_EQ(copied(0x80), expected(0x180, 0x200));
    EXPECT_EQ(cursor, 0x200u);
}

TEST_F(LogRing, CursorOutsideTheDataAreaIsIgnored) {
    header(0x100, 0x180);
    text(0x10, 0x180);
    // The area's size is the first index outside it. Such a cursor is dropped, the search runs as
    // without one, and the cursor is then set to the end index.
    uint32_t cursor = kDataSize;
    EXPECT_EQ(readLogRing(device, output.data(), &cursor, false), 0x170u);
    EXPECT_EQ(cursor, 0x180u);
}

TEST_F(LogRing, IndicesOutsideTheDataAreaGiveNoText) {
    struct Case {
        uint32_t start;
        uint32_t end;
    };
    // The end, the start and then both lie outside; an index equal to the size already counts as
    // outside.
    const Case cases[] = {{0x100, kDataSize}, {kDataSize, 0x80}, {0xFFFFFFFF, 0xFFFFFFF0}};
    text(0, 0x200);
    for (const Case& c : cases) {
        header(c.start, c.end);
        for (bool lockHeld : {true, false}) {
            output.assign(kDataSize, '\x7F');
            uint32_t cursor = 0x20;
            EXPECT_EQ(readLogRing(device, output.data(), &cursor, lockHeld), 0u);
            // Bad indices give an empty string, whereas a cursor with nothing new leaves the
            // output untouched.
            EXPECT_EQ(output[0], '\0');
            EXPECT_EQ(cursor, 0x20u);
            EXPECT_EQ(readLogRing(device, output.data(), nullptr, lockHeld), 0u);
        }
    }
}

TEST_F(LogRing, LockSetsAndUnlockClearsTheHostBits) {
    // Bit 4 stands for bits that are not the host's: locking must add 3 to give 0x13, and
    // unlocking must take away just those two.
    memory.write32(kRing, 0x10);
    lockLogRing(kRing);
    EXPECT_EQ(memory.read32(kRing), 0x13u);
    unlockLogRing(kRing);
    EXPECT_EQ(memory.read32(kRing), 0x10u);
}

TEST_F(LogRing, UnreachableBoardLooksEmpty) {
    // From here reads of board memory give 0, so start and end are equal and the log is empty. The
    // pending word also reads 0, which the command call takes as done, hence Ok.
    memory.world().pointAt("/nonexistent/rudovad-mem");
    EXPECT_EQ(readLogRing(device, output.data(), nullptr, false), 0u);
    EXPECT_EQ(output[0], '\0');
    EXPECT_EQ(runConsoleCommand(device, "version", output.data(), 1), ConsoleResult::Ok);
}

TEST_F(LogRing, CommandThatDoesNotFitIsRefusedWithoutWriting) {
    struct Case {
        size_t length;
        ConsoleResult expected;
    };
    // 1023 characters and the zero byte fill the command area exactly.
    const Case cases[] = {{1024, ConsoleResult::CommandTooLong},
                          {5000, ConsoleResult::CommandTooLong},
                          {1023, ConsoleResult::TimedOut}};
    for (const Case& c : cases) {
        // Clears the header and the command area, so a command or pending word from the previous
        // case cannot pass for this one's.
        memory.write(kRing, std::vector<uint8_t>(0x500, 0));
        std::string command(c.length, 'c');
        EXPECT_EQ(runConsoleCommand(device, command.c_str(), output.data(), 0), c.expected)
            << c.length;
        bool wroteCommand = memory.read(kRing + 256, 1)[0] == 'c';
        EXPECT_EQ(wroteCommand, c.expected != ConsoleResult::CommandTooLong) << c.length;
        EXPECT_EQ(memory.read32(kRing + 4), c.expected == ConsoleResult::CommandTooLong ? 0u : 1u)
            << c.length;
    }
    // A null command gets the same refusal as one that is too long.
    EXPECT_EQ(runConsoleCommand(device, nullptr, output.data(), 0), ConsoleResult::CommandTooLong);
}

TEST_F(LogRing, CommandTimeOutOfZeroPollsOnce) {
    // No firmware: commandPending stays set.
    EXPECT_EQ(runConsoleCommand(device, "help", output.data(), 0), ConsoleResult::TimedOut);
    EXPECT_EQ(output[0], '\x7F');
    EXPECT_EQ(memory.read32(kRing + 4), 1u) << "left pending after a time-out";
    EXPECT_EQ(memory.read32(kRing) & 3u, 0u) << "the ring is released";
    // Five bytes take in the terminator, so the string ends where the stored command does. The
    // temporary vector lives until the whole statement is done.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.read(kRing + 256, 5).data())),
              "help");
}

TEST_F(LogRing, CommandTimeOutBoundsThePolls) {
    // 100 polls 10 ms apart for one second.
    auto begin = std::chrono::steady_clock::now();
    // The last argument is in seconds; the upper bound below leaves room for a slow machine.
    EXPECT_EQ(runConsoleCommand(device, "help", output.data(), 1), ConsoleResult::TimedOut);
    auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(elapsed, std::chrono::seconds(1));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
}

TEST_F(LogRing, ConsoleStreamWithoutWaitingPollsOnce) {
    char text[16];
    EXPECT_EQ(readConsoleText(device, text, sizeof(text), false), ConsoleResult::TimedOut);
    // With no firmware to clear them, the request bit and the doorbell still show that the one
    // poll was preceded by a request.
    EXPECT_EQ(memory.read32(testing::kTestRegisters + 0xFC), 32u);
    EXPECT_EQ(memory.read32(testing::kTestRegion0 + 0x02D40000 + 0x60), 1u);
}

}  // namespace
}  // namespace rudovad
