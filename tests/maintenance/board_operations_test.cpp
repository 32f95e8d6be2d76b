// The maintenance operations on a board against the simulated firmware: flash regions through
// the mailbox, single board information values, registers, log and console, and the results
// for a BDF that names no board.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board/board_registers.h"
#include "board/physical_memory.h"
#include "common/firmware_contract.h"
#include "common/result_codes.h"
#include "machine_in_process.h"
#include "maintenance/maintenance.h"
#include "sim/board_contents.h"
#include "tests/board/host_lockstep.h"

namespace rudovad::testing {
namespace {

namespace mt = rudovad::maintenance;
using Bytes = std::vector<uint8_t>;

constexpr const char* kA300 = "0000:03:00.0";  // board 0 of the demo machine, model row 0
constexpr const char* kA210 = "0000:83:00.0";  // board 1, model row 3
// No board of the demo machine has this address, so calls that get it must fail with NoDevice.
constexpr const char* kNobody = "0000:ff:00.0";
constexpr uint32_t kRetries = 5;
// The size of the ring's data. The buffers for log and console text below are one byte larger,
// which is enough for the calls to accept them.
constexpr uint32_t kLogTextSize = firmware::kRingDataSize;
// Where the tests expect the mailbox request. A write is posted at the start of the window, a read
// kReadRequestAt bytes into it, at 0xA00000 + 228 = 0xA000E4. The 0x300000 bytes of the extended
// area go through the larger window, where the read request lies at 0xE000E4.
constexpr uint32_t kTransferWindow = 0xA00000;
constexpr uint32_t kLargeTransferWindow = 0xE00000;
constexpr uint32_t kReadRequestAt = 228;

// Each test gets a machine of its own, so the counts in requestsServed start at zero and can be
// compared with fixed numbers. flash() reads the simulated chip of board 0 without going through
// the mailbox and so adds nothing to them.
class BoardOperations : public ::testing::Test {
  protected:
    MachineInProcess board{sim::defaultMachineDesc()};
    sim::Firmware& firmware() { return *board.firmware; }

    Bytes flash(uint32_t offset, uint32_t length) {
        return firmware().readFlash(0, offset, length);
    }
};

// A block 1 of the a300 board with one entry changed.
Bytes a300BlockWith(const std::string& key, const Bytes& value) {
    return sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock,
                                    sim::withItem(sim::defaultHardwareItems(0, kA300), key, value));
}

// Checks each read from both sides: what the caller receives, and which request the firmware saw.
TEST_F(BoardOperations, ReadsEveryRegionAtItsFlashOffset) {
    struct Case {
        BoardRegion region;
        uint32_t flashOffset;
        uint32_t length;
        uint32_t requestOffset;
    };
    // The flash image overlaps the four regions before it, and the extended head is the first
    // 0x100000 bytes of the extended area. Regions that share a start, such as these two, are told
    // apart by the length in the request.
    const Case cases[] = {
        {BoardRegion::CuInfoBlock, 0x7B000, 0x2000, kTransferWindow + kReadRequestAt},
        {BoardRegion::HwInfoBlock, 0x7E000, 0x2000, kTransferWindow + kReadRequestAt},
        {BoardRegion::McuFirmware, 0x0, 0x60000, kTransferWindow + kReadRequestAt},
        {BoardRegion::OptionRom, 0x80000, 0x80000, kTransferWindow + kReadRequestAt},
        {BoardRegion::FlashImage, 0x0, 0x100000, kTransferWindow + kReadRequestAt},
        {BoardRegion::ExtendedArea, 0x100000, 0x300000, kLargeTransferWindow + kReadRequestAt},
        {BoardRegion::ExtendedHead, 0x100000, 0x100000, kTransferWindow + kReadRequestAt},
    };
    // The extended area holds something to read back.
    const Bytes extended = sim::controllerFirmware("TX", "9.9.9", 0x1000);
    firmware().writeFlash(0, 0x100000, extended);
    for (const Case& c : cases) {
        SCOPED_TRACE("region " + std::to_string(firmware::regionNumber(c.region)));
        Bytes buffer(c.length, 0xAA);
        // Capacity on the way in, bytes read on the way out. Here the two are equal, since each
        // buffer has exactly the size of its region.
        uint32_t length = c.length;
        // numberOf turns the result into its number. Comparing with plain numbers in this file
        // also pins the numeric codes, so reordering the enumeration would make these tests fail.
        ASSERT_EQ(numberOf(mt::readRegion(c.region, buffer.data(), length, kA300, kRetries)), 0);
        // The record of the latest request on board 0. It has to be fetched inside the loop,
        // because the next read replaces it.
        sim::MailboxRecord request = firmware().lastRequest(0);
        EXPECT_TRUE(request.isRead);
        EXPECT_TRUE(request.headerValid);
        EXPECT_EQ(request.requestOffset, c.requestOffset);
        EXPECT_EQ(request.flashOffset, c.flashOffset);
        EXPECT_EQ(request.length, c.length);
        // 7 is the code that ends a read. A write ends with 5, as the progress report further down
        // shows.
        EXPECT_EQ(request.completionCode, 7u);
        // Every region comes back whole, erased bytes included.
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(buffer, flash(c.flashOffset, c.length));
    }
}

// Trimming is asked for: an image region then comes back with its image's own length, the
// other regions whole; an image region without an image stays whole with its own code.
TEST_F(BoardOperations, TrimmedReadGivesTheImageItsOwnLength) {
    const Bytes image = sim::controllerFirmware("T0", "3.1.0", 0x1001);
    firmware().writeFlash(0, 0, image);
    Bytes buffer(0x60000, 0xAA);
    uint32_t length = 0x60000;
    ASSERT_EQ(numberOf(mt::readRegionTrimmed(BoardRegion::McuFirmware, buffer.data(), length, kA300,
                                             kRetries)),
              0);
    // The size is taken from the built image and not from the 0x1001 passed to the builder. The
    // bytes after the image are left unchecked.
    EXPECT_EQ(length, image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), buffer.begin()));

    // A board information block is no image region, so the trimmed read gives its full 0x2000
    // bytes, as a plain read would.
    Bytes block(0x2000);
    length = 0x2000;
    ASSERT_EQ(numberOf(mt::readRegionTrimmed(BoardRegion::HwInfoBlock, block.data(), length, kA300,
                                             kRetries)),
              0);
    EXPECT_EQ(length, 0x2000u);

    // Erases the option ROM region to leave no image in it. The call then returns NoImageInRegion
    // but still delivers the length and all the bytes, so a caller must not take this code to mean
    // that the buffer is unfilled.
    firmware().writeFlash(0, 0x80000, Bytes(0x80000, 0xFF));
    Bytes rom(0x80000, 0xAA);
    length = 0x80000;
    EXPECT_EQ(mt::readRegionTrimmed(BoardRegion::OptionRom, rom.data(), length, kA300, kRetries),
              BoardResult::NoImageInRegion);
    EXPECT_EQ(length, 0x80000u);
    EXPECT_EQ(rom, Bytes(0x80000, 0xFF));
}

// The block needs 8192 bytes and the buffer has 4096. Result 10 is given without a request, and
// the buffer is cleared: all 4096 bytes, 0xAA before, are 0 afterwards. A caller cannot count on
// old content surviving a refused read.
TEST_F(BoardOperations, ReadIntoASmallBufferIsRefusedBeforeAnyRequest) {
    Bytes buffer(4096, 0xAA);
    uint32_t length = 4096;
    EXPECT_EQ(
        numberOf(mt::readRegion(BoardRegion::CuInfoBlock, buffer.data(), length, kA300, kRetries)),
        10);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 4096);
    EXPECT_EQ(firmware().requestsServed(0), 0u);
}

TEST_F(BoardOperations, WritesABlockAndTheWindowShowsIt) {
    // Built from the a300's own items with only the serial number changed, so the block still
    // suits the board and passes the model check.
    const Bytes block = a300BlockWith("HW_SN", sim::textValue("QA3NEW000001"));
    // Declared before the write, since the callback stores into it by reference while writeRegion
    // runs.
    std::vector<std::pair<uint32_t, uint32_t>> reports;
    TransferProgress progress = [&reports](const char* bdf, uint32_t flag, uint32_t code) {
        EXPECT_STREQ(bdf, kA300);
        reports.push_back({flag, code});
    };
    ASSERT_EQ(numberOf(mt::writeRegion(BoardRegion::HwInfoBlock, block.data(), 8192, kA300,
                                       kRetries, progress)),
              0);
    sim::MailboxRecord request = firmware().lastRequest(0);
    EXPECT_FALSE(request.isRead);
    EXPECT_TRUE(request.headerValid);
    EXPECT_TRUE(request.payloadValid);
    // The request of a write sits at the very start of the window, unlike a read's, which is 228
    // bytes further on.
    EXPECT_EQ(request.requestOffset, kTransferWindow);
    EXPECT_EQ(request.flashOffset, 0x7E000u);
    EXPECT_EQ(request.length, 8192u);
    EXPECT_EQ(flash(0x7E000, 8192), block);
    // Guards the back() below, which must not be called on an empty vector.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(1u, 5u));  // the last report carries the code

    // The written block is then looked at in two more ways, through the window and as a single
    // value. Both must show the new content, not what was there before the write.
    Bytes window(8192);
    EXPECT_EQ(
        numberOf(mt::readInfoBlockWindow(BoardRegion::HwInfoBlock, window.data(), 8192, kA300)), 0);
    EXPECT_EQ(window, block);
    uint8_t value[64] = {};
    EXPECT_EQ(numberOf(mt::getBoardInfoValue(BoardRegion::HwInfoBlock, "HW_SN", value, sizeof value,
                                             true, kA300, kRetries)),
              0);
    EXPECT_STREQ(reinterpret_cast<char*>(value), "QA3NEW000001");
}

TEST_F(BoardOperations, WritesAFirmwareImageAtFlashStart) {
    // The request carries the image's own length, not the 0x60000 of the region, so a short image
    // does not rewrite the rest.
    const Bytes image = sim::controllerFirmware("T0", "3.0.0", 0x800);
    ASSERT_EQ(
        numberOf(mt::writeRegion(BoardRegion::McuFirmware, image.data(),
                                 static_cast<uint32_t>(image.size()), kA300, kRetries, nullptr)),
        0);
    sim::MailboxRecord request = firmware().lastRequest(0);
    EXPECT_EQ(request.flashOffset, 0u);
    EXPECT_EQ(request.length, image.size());
    EXPECT_EQ(flash(0, static_cast<uint32_t>(image.size())), image);
    // The version is read back from the board, which ties the written bytes to the text that went
    // into the image.
    char version[64] = {};
    EXPECT_EQ(numberOf(mt::readRegionVersion(BoardRegion::McuFirmware, version, sizeof version,
                                             kA300, kRetries)),
              0);
    EXPECT_STREQ(version, "3.0.0");
}

// A blob that does not suit the board's model is refused before anything reaches the board.
TEST_F(BoardOperations, WriteForAnotherModelIsRefused) {
    struct Case {
        const char* what;
        BoardRegion region;
        Bytes blob;
    };
    // Each blob is made by the simulator's own builder and is wrong only in its model, with one
    // case for each kind of region that has a model check here.
    const Case cases[] = {
        {"block 1 of the a210", BoardRegion::HwInfoBlock,
         sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock, sim::defaultHardwareItems(3, kA210))},
        {"firmware for the a210", BoardRegion::McuFirmware,
         sim::controllerFirmware("T1P", "2.3.5", 0x800)},
        {"option ROM for the a310", BoardRegion::OptionRom,
         sim::optionRomImage("T0M", 1, 1, 3, 0x400)},
    };
    // The first mebibyte covers all the regions tried below, so a stray write to a neighbouring
    // one would show too.
    const Bytes before = flash(0, 0x100000);
    for (const Case& c : cases) {
        // 23 is WrongModel. No case may reach the mailbox, which the count of zero after the loop
        // confirms for all three together.
        EXPECT_EQ(
            numberOf(mt::writeRegion(c.region, c.blob.data(), static_cast<uint32_t>(c.blob.size()),
                                     kA300, kRetries, nullptr)),
            23)
            << c.what;
    }
    EXPECT_EQ(firmware().requestsServed(0), 0u);
    EXPECT_EQ(flash(0, 0x100000), before);
}

// An erase is an ordinary write request with a payload of 8192 bytes of 0xFF, and exactly one
// request does it. The block is not read first.
TEST_F(BoardOperations, EraseWritesTheWholeRegionErased) {
    ASSERT_EQ(numberOf(mt::eraseRegion(BoardRegion::CuInfoBlock, kA300, kRetries)), 0);
    sim::MailboxRecord request = firmware().lastRequest(0);
    EXPECT_FALSE(request.isRead);
    EXPECT_TRUE(request.payloadValid);
    EXPECT_EQ(request.flashOffset, 0x7B000u);
    EXPECT_EQ(request.length, 8192u);
    EXPECT_EQ(firmware().requestsServed(0), 1u);
    EXPECT_EQ(flash(0x7B000, 8192), Bytes(8192, 0xFF));
    // Block 1 next to it is untouched.
    EXPECT_EQ(flash(0x7E000, 4)[0], 'H');
}

TEST_F(BoardOperations, SetAndGetOneValue) {
    // A shorter value fits the existing entry: it is stored followed by zero bytes.
    const Bytes shorter = sim::textValue("QA3-1");
    // The length 5 counts the characters of "QA3-1" without a terminator.
    ASSERT_EQ(numberOf(mt::setBoardInfoValue(BoardRegion::HwInfoBlock, "HW_SN", shorter.data(), 5,
                                             kA300, kRetries)),
              0);
    EXPECT_EQ(firmware().lastRequest(0).flashOffset, 0x7E000u);
    uint8_t value[256];
    // Filled with 0xAA so that the zeros found after the text must have come from the board and
    // not from the buffer.
    std::memset(value, 0xAA, sizeof value);
    EXPECT_EQ(numberOf(mt::getBoardInfoValue(BoardRegion::HwInfoBlock, "HW_SN", value, sizeof value,
                                             false, kA300, kRetries)),
              0);
    // Built with an explicit count of 16, because a string made from the pointer alone would stop
    // at the first zero. The expected text is 5 characters followed by 11 zero bytes. Without
    // those, the tail of the longer old serial would remain readable.
    std::string stored(reinterpret_cast<char*>(value), 16);
    EXPECT_EQ(stored, std::string("QA3-1") + std::string(11, '\0'));

    // A new key is appended; block 0 works the same way.
    const Bytes mode = sim::textValue("f2");
    ASSERT_EQ(numberOf(mt::setBoardInfoValue(BoardRegion::CuInfoBlock, "PWR_CTRL_MODE", mode.data(),
                                             2, kA300, kRetries)),
              0);
    // Eight bytes, cleared beforehand, leave room for the two characters and a terminator, so the
    // comparison as a C string stays inside the array.
    uint8_t text[8] = {};
    EXPECT_EQ(numberOf(mt::getBoardInfoValue(BoardRegion::CuInfoBlock, "PWR_CTRL_MODE", text,
                                             sizeof text, true, kA300, kRetries)),
              0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "f2");
}

TEST_F(BoardOperations, ValueLongerThanItsEntryIsNotStored) {
    const Bytes before = flash(0x7E000, 8192);
    const Bytes longer(40, 'X');  // "HW_PRODUCT_NUMBER" holds 12 bytes
    // Counted as a difference, because this refusal does cost requests. An entry's size is known
    // only once the block has been read, unlike the fixed limit of 255 bytes in the next test,
    // which is applied without any request.
    uint32_t served = firmware().requestsServed(0);
    EXPECT_EQ(numberOf(mt::setBoardInfoValue(BoardRegion::HwInfoBlock, "HW_PRODUCT_NUMBER",
                                             longer.data(), 40, kA300, kRetries)),
              1);
    // The block is read and written back unchanged.
    EXPECT_EQ(firmware().requestsServed(0), served + 2);
    EXPECT_EQ(flash(0x7E000, 8192), before);
}

TEST_F(BoardOperations, ValueAbove255BytesIsRefusedWithoutTouchingTheBoard) {
    // One byte above the limit.
    const Bytes huge(256, 'X');
    EXPECT_EQ(numberOf(mt::setBoardInfoValue(BoardRegion::HwInfoBlock, "HW_NEW_KEY", huge.data(),
                                             256, kA300, kRetries)),
              1);
    // The same oversized value for an address without a board gives 3 and not 1, so the device is
    // looked up before the length is judged.
    EXPECT_EQ(numberOf(mt::setBoardInfoValue(BoardRegion::HwInfoBlock, "HW_NEW_KEY", huge.data(),
                                             256, kNobody, kRetries)),
              3);
    EXPECT_EQ(firmware().requestsServed(0), 0u);
}

TEST_F(BoardOperations, ChangeThatMakesTheBlockAnotherModelsIsRefused) {
    const Bytes before = flash(0x7E000, 8192);
    // Turns the a300's block into one that names another type. The model check has to run on the
    // block as changed, not on the one the board holds.
    const uint8_t a210Type = 2;
    EXPECT_EQ(numberOf(mt::setBoardInfoValue(BoardRegion::HwInfoBlock, "GPU_TYPE", &a210Type, 1,
                                             kA300, kRetries)),
              23);
    // The block must be fetched before the change can be tried. The refusal then comes before the
    // write, so the flash keeps its content.
    EXPECT_EQ(firmware().requestsServed(0), 1u);  // the read only
    EXPECT_EQ(flash(0x7E000, 8192), before);
}

TEST_F(BoardOperations, GetResults) {
    // Three bytes serve for all the failing calls below. They are too few for the serial number,
    // and their 0xAA shows whether a failed call stores anything.
    uint8_t small[3] = {0xAA, 0xAA, 0xAA};
    // A key that is not in the block gives 1.
    EXPECT_EQ(numberOf(mt::getBoardInfoValue(BoardRegion::HwInfoBlock, "HW_NO_SUCH_KEY", small, 3,
                                             true, kA300, kRetries)),
              1);
    // The key exists but its value does not fit. The call gives 27 and does not deliver a
    // shortened value.
    EXPECT_EQ(numberOf(mt::getBoardInfoValue(BoardRegion::HwInfoBlock, "HW_SN", small, 3, true,
                                             kA300, kRetries)),
              27);
    EXPECT_EQ(small[0], 0xAA);  // left as it was
    // The firmware region has no board information entries, so both this call and the window read
    // below answer 8 for it.
    EXPECT_EQ(numberOf(mt::getBoardInfoValue(BoardRegion::McuFirmware, "HW_SN", small, 3, true,
                                             kA300, kRetries)),
              8);
    Bytes window(8192);
    EXPECT_EQ(
        numberOf(mt::readInfoBlockWindow(BoardRegion::McuFirmware, window.data(), 8192, kA300)), 8);
    EXPECT_EQ(
        numberOf(mt::readInfoBlockWindow(BoardRegion::CuInfoBlock, window.data(), 4096, kA300)),
        10);
    // Needs the full 8192 bytes. Half of that was refused with 10 just above, as it is for a small
    // buffer in readRegion.
    EXPECT_EQ(
        numberOf(mt::readInfoBlockWindow(BoardRegion::CuInfoBlock, window.data(), 8192, kA300)), 0);
    // The calls above with true as their flag, and the window reads, are all answered without a
    // mailbox request, including the one that succeeds.
    EXPECT_EQ(firmware().requestsServed(0), 0u);
}

// This and the next two helpers start their value at 0xDEAD, so a call that reports Ok without
// storing anything does not pass for a real reading.
uint32_t interfaceVersion(const char* bdf) {
    uint32_t version = 0xDEAD;
    EXPECT_EQ(mt::readInterfaceVersion(bdf, version), BoardResult::Ok);
    return version;
}

uint32_t registerWord(uint32_t offset, const char* bdf) {
    uint32_t value = 0xDEAD;
    EXPECT_EQ(mt::readRegister(offset, bdf, value), BoardResult::Ok);
    return value;
}

uint32_t boardStateWord(const char* bdf) {
    uint32_t word = 0xDEAD;
    EXPECT_EQ(mt::readBoardStateWord(bdf, word), BoardResult::Ok);
    return word;
}

// The caller passes the opposite of what it expects. A call that leaves the flag alone then gives
// the wrong answer and is noticed.
bool boardStateFlag(const char* bdf, bool before) {
    bool raised = before;
    EXPECT_EQ(mt::readBoardStateFlag(bdf, raised), BoardResult::Ok);
    return raised;
}

// The log's new text, with Ok expected.
std::string logText(std::vector<char>& text, uint32_t* cursor) {
    uint32_t length = 0xDEAD;
    EXPECT_EQ(
        mt::deviceLogRead(text.data(), static_cast<uint32_t>(text.size()), kA300, cursor, length),
        ConsoleResult::Ok);
    // A length above the buffer's size, such as the 0xDEAD left behind by a call that sets
    // nothing, would make the string read past the end where the buffer is smaller. It gives an
    // empty string instead.
    return length <= text.size() ? std::string(text.data(), length) : std::string();
}

TEST_F(BoardOperations, RegistersAndFlags) {
    EXPECT_EQ(interfaceVersion(kA300), 0x014u);
    // The same offset gives a different value on each board, which shows that the address picks
    // the register block.
    EXPECT_EQ(registerWord(0x74, kA300), 14000u);
    EXPECT_EQ(registerWord(0x74, kA210), 6400u);
    // 0x0004 is bit 2 alone, and the flag is read as raised. Further down, 0xFFFB has all of the
    // low 16 bits but that one, and the flag reads as lowered while the whole word comes back
    // unchanged.
    EXPECT_EQ(boardStateWord(kA300), 0x0004u);
    EXPECT_TRUE(boardStateFlag(kA300, false));

    RegisteredDevice* device = MachineInProcess::device(kA300);
    // Both pointers are asserted because the lines after them follow them. A null would crash the
    // whole test program, where an ASSERT ends just this test.
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device->board(), nullptr);
    uint64_t registers = registerBlockBase(*device->board());
    // Only the low 12 bits are the interface version: of 0xFFFFF123 the call keeps 0x123.
    writePhys32(registers + 0xD8, 0xFFFFF123);
    EXPECT_EQ(interfaceVersion(kA300), 0x123u);
    writePhys32(registers + 0x94, 0xFFFB);  // every state bit but the flag's
    EXPECT_FALSE(boardStateFlag(kA300, true));
    EXPECT_EQ(boardStateWord(kA300), 0xFFFBu);

    // Cleared first, so that the 0x80 read back can only come from raiseFirmwareFlag.
    writePhys32(registers + 0xFC, 0);
    EXPECT_EQ(numberOf(mt::raiseFirmwareFlag(kA300)), 0);
    EXPECT_EQ(registerWord(0xFC, kA300), 0x80u);
}

TEST_F(BoardOperations, LogReadsWholeAndFromTheCursor) {
    // One buffer is shared by all the reads below. logText copies out just the new text, so
    // leftovers from an earlier read do no harm.
    std::vector<char> text(kLogTextSize + 1, 0);
    const std::string boot =
        "qorv-mcu boot, firmware mcufw_v2.4.1\nmemory training done\npcie link up\nboard ready\n";
    // Without a cursor the whole log is returned.
    EXPECT_EQ(logText(text, nullptr), boot);

    // A cursor far beyond the end of the text also gives the whole log, and is then set to the
    // position after it. Reading again from there finds nothing new.
    uint32_t cursor = 0xFFFFFFFF;
    EXPECT_EQ(logText(text, &cursor), boot);
    EXPECT_EQ(cursor, boot.size());
    EXPECT_EQ(logText(text, &cursor), "");

    firmware().appendLog(0, "fan curve 2\n");
    // The line is put into the ring by the firmware in its own time, so the test waits for it, for
    // about one second at most (200 rounds of 5 ms). Reading at once could find the log still
    // unchanged.
    for (int i = 0; i < 200 && !firmware().logWritten(0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(logText(text, &cursor), "fan curve 2\n");
    // "fan curve 2\n" is 12 characters, so the cursor moves on by just the new text.
    EXPECT_EQ(cursor, boot.size() + 12);
}

// A buffer smaller than the ring's text is refused before the board is touched.
TEST_F(BoardOperations, LogAndCommandRefuseASmallBuffer) {
    // One byte below the capacity the calls ask for, the closest size that must still be refused.
    std::vector<char> small(mt::kConsoleTextCapacity - 1, 'x');
    const uint32_t size = static_cast<uint32_t>(small.size());
    uint32_t cursor = 7;
    uint32_t length = 9;
    EXPECT_EQ(mt::deviceLogRead(small.data(), size, kA300, &cursor, length),
              ConsoleResult::StreamFilledBuffer);
    // The length is set to 0, so a caller who ignores the result finds no text, while the cursor
    // stays at 7 and no log text is skipped by the failed read.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(cursor, 7u);
    EXPECT_EQ(mt::deviceConsoleCommand("version", small.data(), size, kA210, 2),
              ConsoleResult::StreamFilledBuffer);
    // Board 1 is the one kA210 names. An empty last command shows that "version" was not sent, so
    // a command whose output could not be stored is not run either.
    EXPECT_EQ(firmware().lastCommand(1), "");
    // The buffer keeps all its bytes here, unlike readRegion, which clears a buffer that is too
    // small.
    EXPECT_EQ(std::count(small.begin(), small.end(), 'x'), static_cast<long>(size));
}

TEST_F(BoardOperations, ConsoleCommandAndStream) {
    std::vector<char> output(kLogTextSize + 1, 0);
    // The output is zero-terminated, as the comparison as a C string needs. The second command
    // uses the same buffer, and its shorter text must not show the end of the first.
    EXPECT_EQ(numberOf(mt::deviceConsoleCommand("echo hello board", output.data(),
                                                static_cast<uint32_t>(output.size()), kA210, 2)),
              0);
    EXPECT_STREQ(output.data(), "hello board\n");
    EXPECT_EQ(firmware().lastCommand(1), "echo hello board");
    EXPECT_EQ(numberOf(mt::deviceConsoleCommand("version", output.data(),
                                                static_cast<uint32_t>(output.size()), kA210, 2)),
              0);
    EXPECT_STREQ(output.data(), "mcufw_v2.3.5\n");

    // The byte stream runs in lockstep with the firmware thread, as a controller beside the
    // host would keep it (see host_lockstep.h); the device is discovered before.
    ASSERT_TRUE(mt::boardExists(kA300));
    char stream[64] = {};
    // Starts as a failure, so that Ok can only have been stored by the lambda, which works on
    // these locals by reference and has finished when runInLockstep returns.
    ConsoleResult result = ConsoleResult::TimedOut;
    EXPECT_GT(
        runInLockstep(firmware(),
                      [&] { result = mt::deviceConsoleRead(stream, sizeof stream, kA300, true); }),
        0u);
    EXPECT_EQ(result, ConsoleResult::Ok);
    EXPECT_STREQ(stream, "qorv-mcu console\r\n> ");
    // The greeting is 20 characters long and four bytes cannot hold it. Here the result comes
    // after reading has begun, whereas the log and command calls refuse a small buffer beforehand.
    char small[4] = {};
    EXPECT_GT(
        runInLockstep(firmware(),
                      [&] { result = mt::deviceConsoleRead(small, sizeof small, kA300, true); }),
        0u);
    EXPECT_EQ(result, ConsoleResult::StreamFilledBuffer);
}

// The option ROM probe reads the region and reports nothing, not even a firmware that never
// answers.
TEST_F(BoardOperations, OptionRomProbeReadsTheRegionAndReportsNothing) {
    // The call returns nothing, so the request recorded by the firmware is the only evidence that
    // it did its work.
    mt::probeOptionRom(kA300, kRetries);
    sim::MailboxRecord request = firmware().lastRequest(0);
    EXPECT_TRUE(request.isRead);
    EXPECT_EQ(request.flashOffset, 0x80000u);
    EXPECT_EQ(request.length, 0x80000u);
    EXPECT_EQ(request.completionCode, 7u);

    // Takes the behaviour from the machine's description and changes only the fault, so the
    // firmware still receives requests but does not complete them.
    sim::FirmwareBehaviour silent = board.machine.desc().gpus[0].board.firmware;
    silent.completionFault = sim::CompletionFault::NeverComplete;
    firmware().setBehaviour(0, silent);
    mt::probeOptionRom(kA300, 1);
    // The unanswered request counts too: one from the first probe, one from this one. A single
    // retry keeps the wait short.
    EXPECT_EQ(firmware().requestsServed(0), 2u);
    // The same silence is a time-out for a read that reports.
    Bytes buffer(8192);
    uint32_t length = 8192;
    // 4 is the code for a time-out, which the probe above met in the same way and kept to itself.
    EXPECT_EQ(numberOf(mt::readRegion(BoardRegion::HwInfoBlock, buffer.data(), length, kA300, 1)),
              4);
}

// 7 is the first number past the last region. The casts are needed because the enumeration has no
// such value, as a number coming from outside might. Reading, writing, erasing and reading the
// version all answer 1 without a request.
TEST_F(BoardOperations, RegionNumbersAbove6AreRefused) {
    Bytes buffer(16, 0xAA);
    uint32_t length = 16;
    char text[32];
    EXPECT_EQ(numberOf(mt::readRegion(static_cast<BoardRegion>(7), buffer.data(), length, kA300,
                                      kRetries)),
              1);
    EXPECT_EQ(numberOf(mt::writeRegion(static_cast<BoardRegion>(7), buffer.data(), 16, kA300,
                                       kRetries, nullptr)),
              1);
    EXPECT_EQ(numberOf(mt::eraseRegion(static_cast<BoardRegion>(7), kA300, kRetries)), 1);
    EXPECT_EQ(numberOf(mt::readRegionVersion(static_cast<BoardRegion>(7), text, sizeof text, kA300,
                                             kRetries)),
              1);
    EXPECT_EQ(firmware().requestsServed(0), 0u);
}

// A BDF that names no board: 3 (NoDevice) from every operation that reads the board, values
// left as they were, and nothing reaches either board.
TEST_F(BoardOperations, NoDeviceResults) {
    Bytes buffer(0x80000);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    char text[64] = {};
    std::vector<char> log(kLogTextSize + 1, 0);
    uint8_t value[16] = {};
    // Its last field, found, starts as false and must still be false after both entry calls below.
    BoardInfoEntry entry{"HW_SN", 0, value, sizeof value, false};
    uint32_t cursor = 5;
    bool flag = true;
    uint32_t word = 0xDEAD;
    uint32_t logLength = 7;
    // Results are held as 64-bit integers so that the different result types, and the bool of
    // boardExists, fit into one table.
    struct Case {
        const char* what;
        int64_t result;
        int64_t expected;
    };
    // All the calls run while this array is being filled, in the order written, and are judged
    // only afterwards, so one wrong result does not keep the others from being tried. The 24 zero
    // bytes given to writeRegion are no firmware image, yet the answer is 3: the device is looked
    // up before the blob is checked.
    const Case cases[] = {
        {"readRegion",
         numberOf(mt::readRegion(BoardRegion::CuInfoBlock, buffer.data(), length, kNobody, 1)), 3},
        {"writeRegion",
         numberOf(
             mt::writeRegion(BoardRegion::McuFirmware, buffer.data(), 24, kNobody, 1, nullptr)),
         3},
        {"eraseRegion", numberOf(mt::eraseRegion(BoardRegion::CuInfoBlock, kNobody, 1)), 3},
        {"readRegionVersion",
         numberOf(mt::readRegionVersion(BoardRegion::McuFirmware, text, sizeof text, kNobody, 1)),
         3},
        {"readInfoBlockWindow",
         numberOf(mt::readInfoBlockWindow(BoardRegion::HwInfoBlock, buffer.data(), 8192, kNobody)),
         3},
        {"updateBoardInfoEntries",
         numberOf(mt::updateBoardInfoEntries(BoardRegion::HwInfoBlock, &entry, 1, kNobody, 1)), 3},
        {"readBoardInfoEntries",
         numberOf(mt::readBoardInfoEntries(BoardRegion::HwInfoBlock, &entry, 1, true, kNobody, 1)),
         3},
        {"setBoardInfoValue",
         numberOf(mt::setBoardInfoValue(BoardRegion::HwInfoBlock, "HW_SN", value, 4, kNobody, 1)),
         3},
        {"getBoardInfoValue",
         numberOf(
             mt::getBoardInfoValue(BoardRegion::HwInfoBlock, "HW_SN", value, 16, true, kNobody, 1)),
         3},
        {"raiseFirmwareFlag", numberOf(mt::raiseFirmwareFlag(kNobody)), 3},
        {"readBoardStateFlag", numberOf(mt::readBoardStateFlag(kNobody, flag)), 3},
        {"readBoardStateWord", numberOf(mt::readBoardStateWord(kNobody, word)), 3},
        {"readInterfaceVersion", numberOf(mt::readInterfaceVersion(kNobody, word)), 3},
        {"readRegister", numberOf(mt::readRegister(0xD8, kNobody, word)), 3},
        {"deviceConsoleRead", numberOf(mt::deviceConsoleRead(text, sizeof text, kNobody, false)),
         3},
        {"deviceLogRead",
         numberOf(mt::deviceLogRead(log.data(), static_cast<uint32_t>(log.size()), kNobody, &cursor,
                                    logLength)),
         3},
        {"deviceConsoleCommand",
         numberOf(mt::deviceConsoleCommand("help", log.data(), static_cast<uint32_t>(log.size()),
                                           kNobody, 1)),
         3},
        {"enableDevice", numberOf(mt::enableDevice(kNobody)), 3},
        {"boardExists", mt::boardExists(kNobody), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.what;
    }
    // The driver's switch has no result of its own for a device that is not there.
    EXPECT_EQ(mt::setGttAllocation(true, kNobody), std::nullopt);
    // Has no result to check. It is called to show that it returns for an address without a board,
    // and its requests would appear in the counts below.
    mt::probeOptionRom(kNobody, 1);
    EXPECT_EQ(cursor, 5u);
    // No value is made up for a device that is not there.
    EXPECT_TRUE(flag);
    // word was handed to three calls in turn, so a single one of them storing a value would be
    // seen here.
    EXPECT_EQ(word, 0xDEADu);
    // The exception among the values: it was 7 before, and deviceLogRead sets it to 0 even without
    // a device, as it does for a buffer that is too small.
    EXPECT_EQ(logLength, 0u);
    EXPECT_FALSE(entry.found);
    // Both boards are checked, since a wrong lookup could fall back to either one.
    EXPECT_EQ(firmware().requestsServed(0), 0u);
    EXPECT_EQ(firmware().requestsServed(1), 0u);
    EXPECT_EQ(firmware().lastCommand(0), "");
}

}  // namespace
}  // namespace rudovad::testing
