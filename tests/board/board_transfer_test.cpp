/*
 * Tests transfers between the host and a board's flash, with the simulated firmware answering
 * through a memory file. A transfer places a 28-byte request in a window of region 1, a write with
 * its data right behind it, starts the firmware, and polls a completion flag and code until its
 * retries run out. The tests look at both ends: the result and buffer the host gets, and the
 * request, flash and memory the firmware leaves. The firmware runs on its own thread, so a test
 * whose transfer returns early must wait for the request to be served.
 */
#include "board/board_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include "board/crc.h"
#include "board/physical_memory.h"
#include "board_firmware_fixture.h"
#include "common/result_codes.h"

namespace rudovad {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::CompletionFault;
using testing::kTestRegion0;
using testing::kTestRegion1;
using testing::pattern;

class BoardTransfer : public testing::BoardWithFirmware {
  protected:
    // Base of the registers in region 0 that take the request's offset: the tests read its low
    // half at +0xF4 and its high half at +0xF0.
    uint64_t registers() const { return kTestRegion0 + 0x02D81000; }

    // Sleeps 1 ms at a time until the firmware has served count requests, 2000 times at most, so
    // about two seconds. Running out is not reported here; the caller's expectations have to show
    // it.
    void waitForRequests(uint32_t count) const {
        for (int i = 0; i < 2000 && firmware->requestsServed(0) < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Starts from a fresh FirmwareBehaviour, so a fault or delay set earlier does not linger.
    void setFault(CompletionFault fault, uint32_t code = 0xE) {
        sim::FirmwareBehaviour behaviour;
        behaviour.completionFault = fault;
        behaviour.wrongCompletionCode = code;
        firmware->setBehaviour(0, behaviour);
    }
};

TEST_F(BoardTransfer, ReadOfRegionOneThroughTheMailbox) {
    Bytes block = pattern(0x2000, 1);
    firmware->writeFlash(0, 0x7E000, block);
    Bytes buffer(0x2000, 0);
    uint32_t length = 0x2000;
    EXPECT_EQ(readBoardRegion(device, BoardRegion::HwInfoBlock, buffer.data(), length, 3),
              BoardResult::Ok);
    EXPECT_EQ(buffer, block);

    sim::MailboxRecord request = firmware->lastRequest(0);
    // Numbers are big-endian: 00 00 00 1C is the request's own size of 28, 00 07 E0 00 the flash
    // offset and 00 00 20 00 the length 0x2000. The last four bytes are a CRC. The eight zeros
    // between size and offset hold a write's payload CRC and length, which a read does not have.
    const std::array<uint8_t, 28> expected = {
        0x00, 0x00, 0xA3, 0x00, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x07, 0xE0, 0x00, 0x00, 0x00, 0x20, 0x00, 0x3A, 0x24, 0x8E, 0xCE};
    EXPECT_EQ(request.block, expected);
    EXPECT_TRUE(request.isRead);
    EXPECT_EQ(request.requestOffset, 0xA000E4u);
    EXPECT_EQ(memory.read32(registers() + 0xF4) & 0xFFFF, 0x00E4u);
    EXPECT_EQ(memory.read32(registers() + 0xF0) & 0xFFFF, 0x00A0u);
    EXPECT_EQ(memory.read(kTestRegion1 + 0xA000E4, 28), Bytes(expected.begin(), expected.end()));
}

TEST_F(BoardTransfer, WriteThenReadBackTheFirmwareRegion) {
    Bytes image = pattern(0x5000, 2);
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> polls;
    // Keeps each report, so the last one can be checked: flag 1 for a finished transfer, with 5,
    // the code of a successful write.
    TransferProgress progress = [&](const char* bdf, uint32_t flag, uint32_t code) {
        polls.emplace_back(bdf, flag, code);
    };
    EXPECT_EQ(writeBoardRegion(device, BoardRegion::McuFirmware, image.data(),
                               static_cast<uint32_t>(image.size()), 5, progress),
              BoardResult::Ok);
    EXPECT_EQ(firmware->readFlash(0, 0, 0x5000), image);
    EXPECT_EQ(firmware->readFlash(0, 0x5000, 4), Bytes(4, 0xFF)) << "nothing beyond the data";
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.back(), std::make_tuple(std::string("0000:03:00.0"), 1u, 5u));

    sim::MailboxRecord request = firmware->lastRequest(0);
    EXPECT_FALSE(request.isRead);
    EXPECT_EQ(request.requestOffset, 0xA00000u);
    EXPECT_TRUE(request.headerValid);
    EXPECT_TRUE(request.payloadValid);
    EXPECT_EQ(request.flashOffset, 0u);
    EXPECT_EQ(request.length, 0x5000u);
    // In a write, bytes 8 to 11 carry the CRC of the data and bytes 12 to 15 its length, 0x5000,
    // both big-endian. The CRC covers the data alone, not the header before it.
    uint32_t payloadCrc = boardCrc32(image.data(), 0x5000);
    EXPECT_EQ(Bytes(request.block.begin() + 8, request.block.begin() + 16),
              (Bytes{static_cast<uint8_t>(payloadCrc >> 24), static_cast<uint8_t>(payloadCrc >> 16),
                     static_cast<uint8_t>(payloadCrc >> 8), static_cast<uint8_t>(payloadCrc), 0x00,
                     0x00, 0x50, 0x00}));
    EXPECT_EQ(memory.read(kTestRegion1 + 0xA00000 + 28, 0x5000), image);

    Bytes back(0x60000, 0);
    uint32_t length = 0x60000;
    EXPECT_EQ(readBoardRegion(device, BoardRegion::McuFirmware, back.data(), length, 3),
              BoardResult::Ok);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 0x5000), image);
    EXPECT_EQ(Bytes(back.begin() + 0x5000, back.end()), Bytes(0x60000 - 0x5000, 0xFF));
}

// Requests for this region go to 0xE00000, where the smaller regions here use 0xA00000. The region
// begins at flash offset 0x100000, and its 0x300000 bytes end at 0x400000.
TEST_F(BoardTransfer, ExtendedAreaUsesTheLargeWindow) {
    Bytes data = pattern(0x1000, 3);
    EXPECT_EQ(writeBoardRegion(device, BoardRegion::ExtendedArea, data.data(),
                               static_cast<uint32_t>(data.size()), 3, nullptr),
              BoardResult::Ok);
    EXPECT_EQ(firmware->lastRequest(0).requestOffset, 0xE00000u);
    EXPECT_EQ(firmware->readFlash(0, 0x100000, 0x1000), data);

    Bytes tail = pattern(0x1000, 4);
    firmware->writeFlash(0, 0x3FF000, tail);
    Bytes buffer(0x300000, 0);
    uint32_t length = 0x300000;
    EXPECT_EQ(readBoardRegion(device, BoardRegion::ExtendedArea, buffer.data(), length, 3),
              BoardResult::Ok);
    EXPECT_EQ(firmware->lastRequest(0).requestOffset, 0xE000E4u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 0x1000), data);
    EXPECT_EQ(Bytes(buffer.end() - 0x1000, buffer.end()), tail);
}

// A write needs room for its 28-byte header as well, so 0x300000 bytes of data are refused
// although a read of that size fits in the same window.
TEST_F(BoardTransfer, TransfersThatDoNotFitTheirWindowAreRefusedUnposted) {
    Bytes full(0x300000, 0xFF);
    EXPECT_EQ(
        writeBoardRegion(device, BoardRegion::ExtendedArea, full.data(), 0x300000, 3, nullptr),
        BoardResult::TransferRefused);
    Bytes buffer(0x100400, 0);
    uint32_t length = 0x100400;  // beyond the read data room of the transfer window
    EXPECT_EQ(readBoardRegion(device, BoardRegion::FlashImage, buffer.data(), length, 3),
              BoardResult::TransferRefused);
    // The memory file still has zeros at both request places, so the refusal came before the first
    // request byte was stored.
    EXPECT_EQ(memory.read(kTestRegion1 + 0xE00000, 28), Bytes(28, 0));
    EXPECT_EQ(memory.read(kTestRegion1 + 0xA000E4, 28), Bytes(28, 0));
    EXPECT_EQ(firmware->requestsServed(0), 0u);
}

TEST_F(BoardTransfer, NoCompletionTimesOut) {
    setFault(CompletionFault::NeverComplete);
    Bytes buffer(0x2000, 0x5A);
    uint32_t length = 0x2000;
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(readBoardRegion(device, BoardRegion::CuInfoBlock, buffer.data(), length, 2),
              BoardResult::TimedOut);
    // The wait ends at the deadline two retries give, not before and not much after.
    auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(elapsed, std::chrono::seconds(2));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
    EXPECT_EQ(buffer, Bytes(0x2000, 0x5A));
}

// The firmware answers within half a millisecond: a read takes the request's pacing (28 bytes,
// 1 ms apart, at least 28 ms) and a fraction of a millisecond more, not a whole poll interval
// nor a millisecond's pause between looks. A busy machine slows some reads, so the test reads
// until one is quick, ten at most; a first pause of 1 ms would put every read past 29 ms.
TEST_F(BoardTransfer, APromptAnswerIsSeenPromptly) {
    using Clock = std::chrono::steady_clock;
    Bytes buffer(0x2000, 0);
    std::vector<int64_t> reads;  // microseconds
    // The empty check comes first because back() on an empty vector is undefined. The loop ends
    // with the first read under 28.9 ms, so the last entry is the quick one if there is one.
    while (reads.size() < 10 && (reads.empty() || reads.back() >= 28900)) {
        uint32_t length = 0x2000;
        const auto begin = Clock::now();
        ASSERT_EQ(readBoardRegion(device, BoardRegion::HwInfoBlock, buffer.data(), length, 3),
                  BoardResult::Ok);
        reads.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count());
    }
    EXPECT_LT(reads.back(), 28900) << reads.size() << " reads, none under 28.9 ms";
    const auto begin = Clock::now();
    EXPECT_EQ(writeBoardRegion(device, BoardRegion::HwInfoBlock, buffer.data(), 0x2000, 3, nullptr),
              BoardResult::Ok);
    // The 0x2000 data bytes are not paced like the request: at 1 ms each they alone would take
    // over 8 seconds, far beyond the 300 ms allowed. A wait of a full second between polls would
    // fail too.
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(300));
}

// The 28 request bytes are stored at least a pause apart, and the pauses do not add up to
// more than the bytes need: a sleep's overshoot delays only its own byte. A busy machine slows
// some postings, so the test posts until one is quick, thirty at most; 28 plain sleeps of 1 ms,
// each ending 50 to 100 us late (timer slack and wake-up), take 29.4 to 31 ms and never are.
TEST_F(BoardTransfer, RequestPacingTakesItsPausesAndLittleMore) {
    using Clock = std::chrono::steady_clock;
    std::vector<int64_t> postings;  // microseconds
    while (postings.size() < 30 && (postings.empty() || postings.back() >= 29000)) {
        const auto begin = Clock::now();
        // Posting stores the request without starting the firmware; startTransfer is a step of its
        // own, so the postings can follow each other without a wait for completion.
        ASSERT_EQ(postTransferRequest(device, BoardRegion::HwInfoBlock, nullptr, 0x2000),
                  BoardResult::Ok);
        postings.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count());
    }
    // The lower limit holds for all postings, since a busy machine can only lengthen the pauses;
    // the upper one needs a single quick posting, the last.
    EXPECT_GE(*std::min_element(postings.begin(), postings.end()), 28000);
    EXPECT_LT(postings.back(), 29000) << postings.size() << " postings, none under 29 ms";
}

// A write the firmware completes after 1.2 s is seen soon after, though the flag is looked at
// many times meanwhile; waiting is still reported at most once a second.
TEST_F(BoardTransfer, ASlowCompletionIsSeenSoonAfterAndReportedOncePerSecond) {
    sim::FirmwareBehaviour slow;
    slow.timing.completionDelayMs = 1200;
    firmware->setBehaviour(0, slow);
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<Clock::duration, uint32_t>> reports;
    Bytes data = pattern(64, 6);
    auto begin = Clock::now();
    EXPECT_EQ(writeBoardRegion(device, BoardRegion::CuInfoBlock, data.data(), 64, 5,
                               [&](const char*, uint32_t flag, uint32_t) {
                                   reports.emplace_back(Clock::now() - begin, flag);
                               }),
              BoardResult::Ok);
    auto elapsed = Clock::now() - begin;
    EXPECT_GE(elapsed, std::chrono::milliseconds(1200));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1600));
    ASSERT_EQ(reports.size(), 3u) << "at the first look, a second later, and the completion";
    EXPECT_EQ(reports[0].second, 0u);
    EXPECT_EQ(reports[1].second, 0u);
    EXPECT_GE(reports[1].first - reports[0].first, std::chrono::seconds(1));
    EXPECT_EQ(reports[2].second, 1u);
}

// Retries 0 polls once, at once: a firmware slower than that leaves the outcome unknown while
// the board already holds the data.
TEST_F(BoardTransfer, NoRetriesPollsOnceAndASlowCompletionIsUnknown) {
    sim::FirmwareBehaviour slow;
    slow.timing.completionDelayMs = 1500;
    firmware->setBehaviour(0, slow);
    std::vector<uint32_t> flags;
    Bytes data = pattern(64, 5);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(
        writeBoardRegion(device, BoardRegion::CuInfoBlock, data.data(), 64, 0,
                         [&](const char*, uint32_t flag, uint32_t) { flags.push_back(flag); }),
        BoardResult::OutcomeUnknown);
    // 900 ms lies between the request's pacing and the 1500 ms completion delay, so passing means
    // the call did not wait for the firmware.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
    // The braces make a vector with the single element 0, thus one report with the flag unset;
    // parentheses would make an empty vector.
    EXPECT_EQ(flags, std::vector<uint32_t>{0});
    waitForRequests(1);
    EXPECT_EQ(firmware->lastRequest(0).requestOffset, 0xA00000u);
    EXPECT_EQ(firmware->lastRequest(0).flashOffset, 0x7B000u);
    EXPECT_EQ(firmware->readFlash(0, 0x7B000, 64), data);
}

TEST_F(BoardTransfer, OnlyTheExpectedCompletionCodeSucceeds) {
    struct Case {
        bool isRead;
        uint32_t code;
    };
    // 5 is the code of a successful write, yet a read must not accept it: each direction has its
    // own expected code.
    const Case cases[] = {{true, 5}, {false, 7}, {true, 3}};
    for (const Case& c : cases) {
        setFault(CompletionFault::WrongCode, c.code);
        uint32_t reported = 0;
        Bytes buffer(0x2000, 0x5A);
        uint32_t length = 0x2000;
        BoardResult result =
            c.isRead
                ? readBoardRegion(device, BoardRegion::CuInfoBlock, buffer.data(), length, 3)
                : writeBoardRegion(device, BoardRegion::CuInfoBlock, buffer.data(), 0x2000, 3,
                                   [&](const char*, uint32_t, uint32_t code) { reported = code; });
        EXPECT_EQ(result, BoardResult::TransferRefused) << c.isRead << " " << c.code;
        if (c.isRead) {
            EXPECT_EQ(buffer, Bytes(0x2000, 0x5A)) << "a refused read copies nothing";
        } else {
            EXPECT_EQ(reported, c.code);
        }
    }
}

// Runs the steps of a read one by one, so that the request can be altered after it is posted and
// before the firmware is told to look.
TEST_F(BoardTransfer, FirmwareRefusesACorruptRequest) {
    Bytes buffer(0x2000, 0);
    ASSERT_EQ(postTransferRequest(device, BoardRegion::HwInfoBlock, nullptr, 0x2000),
              BoardResult::Ok);
    Bytes block = memory.read(kTestRegion1 + 0xA000E4, 28);
    // Turns the flash offset 0x0007E000 into 0x0007E010 while the stored CRC still belongs to the
    // old bytes.
    block[19] ^= 0x10;  // flash offset, after the CRC was computed
    memory.write(kTestRegion1 + 0xA000E4, block);
    startTransfer(device, BoardRegion::HwInfoBlock, true);
    EXPECT_EQ(awaitReadCompletion(device, BoardRegion::HwInfoBlock, buffer.data(), 0x2000, 3),
              BoardResult::TransferRefused);
    EXPECT_FALSE(firmware->lastRequest(0).headerValid);
}

TEST_F(BoardTransfer, UnreachableMailboxIsRefused) {
    memory.world().pointAt("/nonexistent/rudovad-mem");
    Bytes data(16, 1);
    EXPECT_EQ(writeBoardRegion(device, BoardRegion::CuInfoBlock, data.data(), 16, 3, nullptr),
              BoardResult::TransferRefused);
    // Points the world back at the memory file, so the fixture's remaining work finds it again.
    memory.world().pointAt(memory.path());
}

}  // namespace
}  // namespace rudovad
