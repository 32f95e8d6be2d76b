/*
 * Checks each step of a board transfer separately, with the test playing the firmware. A request
 * block and its payload go into a window of region 1; startTransfer then puts the window's address
 * into registers, clears the old status, sets a request bit and rings the doorbell. The await
 * calls poll the status word until a completion appears or the retries run out. As nothing answers
 * by itself, the tests write the completions and the read data into memory beforehand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "board/board_transfer.h"
#include "board/crc.h"
#include "board_memory_file.h"
#include "common/result_codes.h"

namespace rudovad {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::kTestRegion0;
using testing::kTestRegion1;

class Mailbox : public testing::TestBoardFixture {
  protected:
    // The doorbell lies in region 0 but outside the register block that starts at 0x02D81000.
    uint64_t doorbell = kTestRegion0 + 0x02D40000 + 0x60;
};

TEST_F(Mailbox, StartSetsTheAddressRegistersRequestBitAndDoorbell) {
    struct Case {
        BoardRegion region;
        bool isRead;
        uint32_t low;
        uint32_t high;
        uint32_t requestBit;
    };
    // High and low together form the request's offset in region 1: 0x00A0 and 0x00E4 make 0xA000E4
    // for a read, while a write uses the window's start, 0xA00000. The extended area has its own
    // window at 0xE00000.
    const Case cases[] = {
        {BoardRegion::HwInfoBlock, true, 0x00E4, 0x00A0, 1u << 15},
        {BoardRegion::McuFirmware, false, 0x0000, 0x00A0, 1u << 14},
        {BoardRegion::ExtendedArea, false, 0x0000, 0x00E0, 1u << 14},
        {BoardRegion::ExtendedArea, true, 0x00E4, 0x00E0, 1u << 15},
    };
    for (const Case& c : cases) {
        // The upper half of this register must survive, as just the low 16 bits take the address.
        memory.write32(registers + 0xF4, 0xBEEF0000);
        memory.write32(registers + 0xF0, 0);
        // If the low half were left in place, the next wait would take this completion for the
        // answer to the new request. The upper half, 0x1234, must stay.
        memory.write32(registers + 0xF8, 0x12340F01);  // an old completion
        memory.write32(registers + 0xFC, 0);
        memory.write32(doorbell, 0);
        startTransfer(device, c.region, c.isRead);
        EXPECT_EQ(memory.read32(registers + 0xF4), 0xBEEF0000u | c.low);
        EXPECT_EQ(memory.read32(registers + 0xF0), c.high);
        EXPECT_EQ(memory.read32(registers + 0xF8), 0x12340000u) << "status word cleared";
        EXPECT_EQ(memory.read32(registers + 0xFC), c.requestBit);
        EXPECT_EQ(memory.read32(doorbell), 1u);
    }
}

TEST_F(Mailbox, LayoutKeepsReadDataInsideItsWindow) {
    MailboxLayout transfer = mailboxLayout(device, BoardRegion::FlashImage);
    // A read request at window offset 0xE4 takes 28 bytes and so ends at 0x100, exactly where the
    // read data begins.
    EXPECT_EQ(transfer.requestWindowOffset, 0xA00000u);
    EXPECT_EQ(transfer.readDataOffset, 0xA00100u);
    EXPECT_EQ(transfer.readDataRoom, 0x100300u);
    MailboxLayout large = mailboxLayout(device, BoardRegion::ExtendedArea);
    EXPECT_EQ(large.requestWindowOffset, 0xE00000u);
    EXPECT_EQ(large.readDataOffset, 0xE00000u);
    // 0xE00000 + 0x300000 = 0x1100000, the size of region 1 in the test device, so this room ends
    // with the region.
    EXPECT_EQ(large.readDataRoom, 0x300000u);
}

TEST_F(Mailbox, WritePostsPayloadThenRequestBlock) {
    Bytes payload = {1, 2, 3, 4, 5};
    ASSERT_EQ(postTransferRequest(device, BoardRegion::McuFirmware, payload.data(), 5),
              BoardResult::Ok);
    // The payload follows the request block, which is 24 bytes of fields and a 4-byte checksum.
    EXPECT_EQ(memory.read(kTestRegion1 + 0xA00000 + 28, 5), payload);
    Bytes block = memory.read(kTestRegion1 + 0xA00000, 28);
    uint32_t crc = boardCrc32(payload.data(), 5);
    // The numbers are stored with the high byte first. 0x1C is 28, the payload's offset from the
    // block; then come the payload's checksum and its length 5, which appears again in the last
    // four bytes.
    Bytes expectedHead = {0x00,
                          0x00,
                          0xA3,
                          0x00,
                          0x00,
                          0x00,
                          0x00,
                          0x1C,
                          static_cast<uint8_t>(crc >> 24),
                          static_cast<uint8_t>(crc >> 16),
                          static_cast<uint8_t>(crc >> 8),
                          static_cast<uint8_t>(crc),
                          0x00,
                          0x00,
                          0x00,
                          0x05,
                          0x00,
                          0x00,
                          0x00,
                          0x00,
                          0x00,
                          0x00,
                          0x00,
                          0x05};
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 24), expectedHead);
    // This checksum covers the 24 bytes before it, payload checksum included, so it has to be
    // computed after those are filled in.
    uint32_t headerCrc = boardCrc32(block.data(), 24);
    EXPECT_EQ(Bytes(block.begin() + 24, block.end()),
              (Bytes{static_cast<uint8_t>(headerCrc >> 24), static_cast<uint8_t>(headerCrc >> 16),
                     static_cast<uint8_t>(headerCrc >> 8), static_cast<uint8_t>(headerCrc)}));
    EXPECT_EQ(memory.read(kTestRegion1 + 0xA000E4, 28), Bytes(28, 0)) << "no read request";
}

// Retries 0 is one poll at once: a completion already there is seen, a missing one gives
// the read's time-out or the write's unknown outcome without waiting.
TEST_F(Mailbox, NoRetriesPollsOnce) {
    // The data must be in place before the wait, because the read copies it as soon as it sees the
    // completion.
    memory.write(kTestRegion1 + 0xA00100, {1, 2, 3, 4});
    memory.write32(registers + 0xF8, 0x0701);  // a completed read waits
    Bytes buffer(4, 0x55);
    EXPECT_EQ(awaitReadCompletion(device, BoardRegion::CuInfoBlock, buffer.data(), 4, 0),
              BoardResult::Ok);
    EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4}));
    memory.write32(registers + 0xF8, 0x0501);  // a completed write
    EXPECT_EQ(awaitWriteCompletion(device, 0, nullptr), BoardResult::Ok);

    memory.write32(registers + 0xF8, 0);  // nothing completed
    Bytes untouched(4, 0x55);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(awaitReadCompletion(device, BoardRegion::CuInfoBlock, untouched.data(), 4, 0),
              BoardResult::TimedOut);
    EXPECT_EQ(untouched, Bytes(4, 0x55));
    int polls = 0;
    // The callback runs on a poll that finds nothing too, so counting its calls counts the polls.
    EXPECT_EQ(awaitWriteCompletion(device, 0, [&](const char*, uint32_t, uint32_t) { ++polls; }),
              BoardResult::OutcomeUnknown);
    EXPECT_EQ(polls, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
}

TEST_F(Mailbox, CompletionCodesOfReadAndWrite) {
    struct Case {
        uint32_t status;
        BoardResult read;
        BoardResult write;
    };
    // In these values the low byte 1 marks a completion and the next byte is its code: 7 ends a
    // read well and 5 a write. A wait that meets the other's code, or 0x0E, reports a refusal.
    const Case cases[] = {{0x0701, BoardResult::Ok, BoardResult::TransferRefused},
                          {0x0501, BoardResult::TransferRefused, BoardResult::Ok},
                          {0x0E01, BoardResult::TransferRefused, BoardResult::TransferRefused}};
    memory.write(kTestRegion1 + 0xA00100, {9, 8, 7, 6, 5, 4, 3, 2});
    for (const Case& c : cases) {
        memory.write32(registers + 0xF8, c.status);
        Bytes buffer(8, 0);
        EXPECT_EQ(awaitReadCompletion(device, BoardRegion::CuInfoBlock, buffer.data(), 8, 1),
                  c.read);
        // The window holds data in each case, but a refused read must not copy it to the caller.
        const Bytes expected =
            c.read == BoardResult::Ok ? Bytes{9, 8, 7, 6, 5, 4, 3, 2} : Bytes(8, 0);
        EXPECT_EQ(buffer, expected);
        uint32_t reported = 0;
        // The status is not written again after the read wait, so that call must leave it in place
        // for this one.
        EXPECT_EQ(awaitWriteCompletion(device, 1,
                                       [&](const char*, uint32_t flag, uint32_t code) {
                                           EXPECT_EQ(flag, 1u);
                                           reported = code;
                                       }),
                  c.write);
        // The code reaches the callback for refused transfers as well: 0x0E01 reports 0x0E.
        EXPECT_EQ(reported, c.status >> 8);
    }
}

}  // namespace
}  // namespace rudovad
