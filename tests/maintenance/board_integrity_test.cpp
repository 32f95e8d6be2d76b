// Nothing lost on the board: whole regions read, written, backed up and restored byte for
// byte; a write whose completion is not seen is an unknown outcome that a read-back settles; a
// write applied in pieces can be cut off half way; a flash image keeps the board's identity.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "machine_in_process.h"
#include "maintenance/maintenance.h"
#include "sim/board_contents.h"

namespace rudovad::testing {
namespace {

namespace mt = rudovad::maintenance;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Both addresses name boards of sim::defaultMachineDesc(). The fixture's helpers read and write
// board 0 only, so checks on flash contents here go with kA300.
constexpr const char* kA300 = "0000:03:00.0";  // board 0 of the demo machine, model row 0
constexpr const char* kA210 = "0000:83:00.0";  // board 1, model row 3
constexpr uint32_t kRetries = 5;
// One mebibyte from flash offset 0, which takes in the four smaller regions: the option ROM is the
// last of them and ends at 0x80000 + 0x80000 = 0x100000.
constexpr uint32_t kFlashImageSize = 0x100000;
constexpr uint32_t kBlockSize = 0x2000;

// Indexed by region number, as is kRegionOffset, so the two arrays must keep the same order: 0
// cu-info block, 1 hw-info block, 2 firmware, 3 option ROM, 4 flash image. Region 1, for example,
// runs from 0x7E000 to 0x80000, just where region 3 starts. Region 4 overlaps the other four, so
// writing it replaces them too.
const uint32_t kRegionSize[] = {0x2000, 0x2000, 0x60000, 0x80000, 0x100000};
const uint32_t kRegionOffset[] = {0x7B000, 0x7E000, 0x0, 0x80000, 0x0};

// The calls in this file pass different seeds, 1 to 12. The tag has to suit the board: writeRegion
// takes "T0" and "TX" for the a300 below, while "T1P" serves as another model's.
Bytes imageOfLength(uint32_t region, const char* tag, uint32_t length, uint8_t seed) {
    return sim::firmwareImageOfLength(region, tag, length, seed);
}

// The maintenance calls take 32-bit lengths. The largest buffer here is 0x100000 bytes, so the
// narrowing loses nothing.
uint32_t sizeOf(const Bytes& bytes) {
    return static_cast<uint32_t>(bytes.size());
}

// GoogleTest builds a new fixture for each test, so a region erased or a timing changed in one
// test does not reach the next. The helpers go straight to the simulated flash instead of through
// the maintenance calls, which gives the tests a second view to check those calls against.
class BoardIntegrity : public ::testing::Test {
  protected:
    MachineInProcess board{sim::defaultMachineDesc()};
    sim::Firmware& firmware() { return *board.firmware; }

    Bytes flash(uint32_t offset, uint32_t length) {
        return firmware().readFlash(0, offset, length);
    }
    // region(2), for example, is flash(0x0, 0x60000). The result has the region's full size,
    // however short the image in it is.
    Bytes region(uint32_t index) { return flash(kRegionOffset[index], kRegionSize[index]); }

    // Starts from the behaviour in the machine's description, not from the one now in force, so a
    // second call replaces the first timing completely and a default FirmwareTiming takes a
    // cut-off away again.
    void setTiming(const sim::FirmwareTiming& timing) {
        sim::FirmwareBehaviour behaviour = board.machine.desc().gpus[0].board.firmware;
        behaviour.timing = timing;
        firmware().setBehaviour(0, behaviour);
    }
};

// The images the old length search missed write, read back whole and verify.
TEST_F(BoardIntegrity, ImagesOfAnyLengthWriteReadBackWholeAndVerify) {
    struct Case {
        const char* what;
        BoardRegion region;
        Bytes image;
    };
    // The lengths aim at the ends of the regions: 0x60000 and 0x80000 leave no byte over, 0x5FFF5
    // stops 11 bytes short of 0x60000, and 0x3A001 and 0x40003 are not multiples of four.
    const Case cases[] = {
        {"firmware filling its region", BoardRegion::McuFirmware,
         imageOfLength(2, "T0", 0x60000, 1)},
        {"firmware of odd length", BoardRegion::McuFirmware, imageOfLength(2, "T0", 0x3A001, 2)},
        {"firmware ending inside the last 20 bytes", BoardRegion::McuFirmware,
         imageOfLength(2, "TX", 0x5FFF5, 3)},
        {"option ROM filling its region", BoardRegion::OptionRom,
         imageOfLength(3, "T0", 0x80000, 4)},
        {"option ROM of odd length", BoardRegion::OptionRom, imageOfLength(3, "TX", 0x40003, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t length = sizeOf(c.image);
        // A failed ASSERT leaves the whole test, not just this round of the loop, so the later
        // cases do not run after it.
        ASSERT_EQ(mt::writeRegion(c.region, c.image.data(), length, kA300, kRetries, nullptr),
                  BoardResult::Ok);
        // The whole region is fetched, but std::equal looks only at the image's own bytes. It
        // needs the second range to be at least as long as the first, which holds because no case
        // is longer than its region.
        const Bytes onBoard = region(firmware::regionNumber(c.region));
        EXPECT_TRUE(std::equal(c.image.begin(), c.image.end(), onBoard.begin()));

        // Filled with 0xAA, so that bytes the read fails to deliver show up in the comparison with
        // the flash.
        Bytes buffer(kRegionSize[firmware::regionNumber(c.region)], 0xAA);
        // The length goes in as the buffer's capacity and comes out as the number of bytes read. A
        // plain read gives the whole region, even for an image that ends earlier.
        uint32_t read = sizeOf(buffer);
        ASSERT_EQ(mt::readRegion(c.region, buffer.data(), read, kA300, kRetries), BoardResult::Ok);
        EXPECT_EQ(read, kRegionSize[firmware::regionNumber(c.region)]);
        EXPECT_EQ(buffer, onBoard);

        // 1 is not the length of any case, so finding the image's length here afterwards proves
        // that the call set it. On a match the position reported is the end of the compared bytes,
        // 0x3A001 for the firmware of odd length.
        uint32_t firstDifference = 1;
        EXPECT_EQ(
            mt::compareRegion(c.region, c.image.data(), length, kA300, kRetries, firstDifference),
            BoardResult::Ok);
        EXPECT_EQ(firstDifference, length);

        // Set to the capacity again before it is reused. This time it comes back as the image's
        // own length, which the trimmed read has to find in the region's contents.
        read = sizeOf(buffer);
        ASSERT_EQ(mt::readRegionTrimmed(c.region, buffer.data(), read, kA300, kRetries),
                  BoardResult::Ok);
        EXPECT_EQ(read, length);
    }
}

// What an erase destroys can be put back: the backup is the whole region, whatever it holds.
TEST_F(BoardIntegrity, BackupOfAForeignOrCorruptRegionRestoresByteForByte) {
    // A single bit is flipped inside an otherwise well-formed image. A backup path that insisted
    // on a valid image would stumble over it.
    Bytes corrupt = imageOfLength(2, "T0", 0x20001, 6);
    corrupt[0x1000] ^= 0x10;
    // Fills the option ROM region with varying bytes that are the same on each run: byte 0 is 0x00
    // and byte 1 is 0xBB. A shifted or repeated stretch would therefore not compare equal.
    Bytes foreign(0x80000);
    for (size_t i = 0; i < foreign.size(); ++i) {
        foreign[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    }
    struct Case {
        const char* what;
        BoardRegion region;
        Bytes content;
    };
    const Case cases[] = {
        {"a corrupt firmware image", BoardRegion::McuFirmware, corrupt},
        {"foreign bytes in the option ROM region", BoardRegion::OptionRom, foreign},
        {"another model's firmware", BoardRegion::McuFirmware, imageOfLength(2, "T1P", 0x10000, 7)},
        {"a hw-info block of another board", BoardRegion::HwInfoBlock,
         sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock, sim::defaultHardwareItems(3, kA210))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Placed directly in the simulated flash, since the point is content that a checked write
        // may refuse. Content shorter than the region leaves the bytes behind it alone, so the
        // reference copy is taken from the flash afterwards and not from the case.
        firmware().writeFlash(0, kRegionOffset[firmware::regionNumber(c.region)], c.content);
        const Bytes before = region(firmware::regionNumber(c.region));

        Bytes backup(kRegionSize[firmware::regionNumber(c.region)]);
        uint32_t length = sizeOf(backup);
        ASSERT_EQ(mt::readRegion(c.region, backup.data(), length, kA300, kRetries),
                  BoardResult::Ok);
        // Stops before the erase when the backup is not exact, since the restore below could then
        // prove nothing.
        ASSERT_EQ(backup, before);

        ASSERT_EQ(mt::eraseRegion(c.region, kA300, kRetries), BoardResult::Ok);
        EXPECT_EQ(region(firmware::regionNumber(c.region)),
                  Bytes(kRegionSize[firmware::regionNumber(c.region)], 0xFF));

        // restoreRegion has to accept what writeRegion turns away: the hw-info block of the other
        // board, for instance, gets WrongModel from a plain write. A restore that checked the
        // content could not put such a region back.
        ASSERT_EQ(
            mt::restoreRegion(c.region, backup.data(), sizeOf(backup), kA300, kRetries, nullptr),
            BoardResult::Ok);
        EXPECT_EQ(region(firmware::regionNumber(c.region)), before);
        uint32_t firstDifference = 0;
        EXPECT_EQ(mt::compareRegion(c.region, backup.data(), sizeOf(backup), kA300, kRetries,
                                    firstDifference),
                  BoardResult::Ok);
    }
}

// The only length accepted for the firmware region is 0x60000. The loop tries nothing at all, one
// byte too few and one byte too many, and each is refused without a request to the firmware.
TEST_F(BoardIntegrity, ARestoreIsTheWholeRegionOrNothing) {
    const Bytes before = region(2);
    // The count is taken after the direct flash read and compared at the end, so that a request
    // posted by one of the refused calls would be seen even if it left the flash as it was.
    const uint32_t served = firmware().requestsServed(0);
    // The buffer holds 0x60000 bytes, so with 0x60001 the length has to be refused before the data
    // is read, or the call would run past its end.
    for (uint32_t length : {0u, 0x5FFFFu, 0x60001u}) {
        EXPECT_EQ(mt::restoreRegion(BoardRegion::McuFirmware, before.data(), length, kA300,
                                    kRetries, nullptr),
                  BoardResult::SizeNotAllowed)
            << length;
    }
    // From here on the length is right, so the null pointer, and after it the unknown address, is
    // what decides the result.
    EXPECT_EQ(
        mt::restoreRegion(BoardRegion::McuFirmware, nullptr, 0x60000, kA300, kRetries, nullptr),
        BoardResult::BadArgument);
    EXPECT_EQ(mt::restoreRegion(BoardRegion::McuFirmware, before.data(), 0x60000, "0000:ff:00.0",
                                kRetries, nullptr),
              BoardResult::NoDevice);
    EXPECT_EQ(firmware().requestsServed(0), served);
    EXPECT_EQ(region(2), before);
}

// Retries 0 looks once; a slow firmware has not answered then, so the outcome is unknown, and
// the read-back once the firmware answers says the board holds the new image.
TEST_F(BoardIntegrity, SlowCompletionIsUnknownAndTheReadBackTellsWhatTheBoardHolds) {
    sim::FirmwareTiming slow;
    slow.completionDelayMs = 1500;
    setTiming(slow);
    // Read before the write, because the second comparison below needs the content that the write
    // replaces.
    const Bytes old = region(2);
    const Bytes image = imageOfLength(2, "T0", 0x60000, 8);
    Clock::time_point begin = Clock::now();
    EXPECT_EQ(
        mt::writeRegion(BoardRegion::McuFirmware, image.data(), sizeOf(image), kA300, 0, nullptr),
        BoardResult::OutcomeUnknown);
    // The limit lies well below the 1500 ms completion delay, so it shows that the call gave up
    // and did not wait for the answer.
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(900));

    uint32_t firstDifference = 0;
    EXPECT_EQ(mt::compareRegion(BoardRegion::McuFirmware, image.data(), sizeOf(image), kA300,
                                kRetries, firstDifference),
              BoardResult::Ok);
    EXPECT_EQ(firstDifference, sizeOf(image));
    // The old content must now differ, which rules out a comparison that says Ok whatever the
    // board holds. firstDifference still has the full length from the match before, so the call
    // has to replace it.
    EXPECT_EQ(mt::compareRegion(BoardRegion::McuFirmware, old.data(), sizeOf(old), kA300, kRetries,
                                firstDifference),
              BoardResult::RegionDiffers);
    // Both buffers are 0x60000 bytes long, so the three-iterator form stays in range. The distance
    // from the start of the old content is the region offset that the call should report.
    auto expected = std::mismatch(old.begin(), old.end(), image.begin());
    EXPECT_EQ(firstDifference, static_cast<uint32_t>(expected.first - old.begin()));
    EXPECT_EQ(region(2), image);

    // A firmware that does not answer within the read-back's own polls: the read times out.
    slow.completionDelayMs = 3500;
    setTiming(slow);
    EXPECT_EQ(mt::compareRegion(BoardRegion::McuFirmware, image.data(), sizeOf(image), kA300, 1,
                                firstDifference),
              BoardResult::TimedOut);
}

// The writer is killed after posting; the firmware writes in pieces and is cut off after two
// of them, as a board reset half way would. The flash is half new, half old, the read-back
// finds where, and the backup taken before puts the region back.
TEST_F(BoardIntegrity, WriteInPiecesCutOffHalfWayIsFoundAndRestored) {
    // The image of 0x60000 bytes makes six pieces of 0x10000. Stopping after two leaves the first
    // 0x20000 bytes new and the other 0x40000 old.
    sim::FirmwareTiming pieces;
    pieces.writePieceBytes = 0x10000;
    pieces.writePiecePauseMs = 100;
    pieces.writeStopsAfterPieces = 2;
    setTiming(pieces);
    // The backup must be read before the writer starts, since two thirds of the expected
    // half-written region and the final restore both come from it.
    Bytes backup(0x60000);
    uint32_t length = sizeOf(backup);
    ASSERT_EQ(mt::readRegion(BoardRegion::McuFirmware, backup.data(), length, kA300, kRetries),
              BoardResult::Ok);
    const Bytes image = imageOfLength(2, "T0", 0x60000, 9);

    // fork copies only the calling thread, so the simulated firmware keeps running in the parent,
    // where its counters are read below. The child does nothing but the write.
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // _exit ends the child without running destructors or exit handlers, which would otherwise
        // work on its copy of the test's machine. The 30 retries keep it waiting for a completion
        // long enough to be killed.
        _exit(numberOf(mt::writeRegion(BoardRegion::McuFirmware, image.data(), sizeOf(image), kA300,
                                       30, nullptr)));
    }
    // Waits for the second piece for about five seconds at most (500 rounds of 10 ms), so a
    // firmware that stalls makes the checks below fail and does not hang the test.
    for (int i = 0; i < 500 && firmware().writePiecesApplied(0) < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(writer, SIGKILL);
    int status = 0;
    // Reaps the child and makes sure it is gone before the flash is examined. WIFSIGNALED is false
    // if the write had returned and the child had left through _exit.
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer was still waiting";
    ASSERT_EQ(firmware().writePiecesApplied(0), 2u);
    // With no write going on, the flash cannot change between the comparisons that follow.
    EXPECT_FALSE(firmware().writeInProgress(0));

    // The expected content is the first 0x20000 bytes of the new image and, from the same offset
    // on, the backup, which together fill the 0x60000 bytes.
    Bytes halfWritten(image.begin(), image.begin() + 0x20000);
    halfWritten.insert(halfWritten.end(), backup.begin() + 0x20000, backup.end());
    EXPECT_EQ(region(2), halfWritten);
    uint32_t firstDifference = 0;
    EXPECT_EQ(mt::compareRegion(BoardRegion::McuFirmware, image.data(), sizeOf(image), kA300,
                                kRetries, firstDifference),
              BoardResult::RegionDiffers);
    // The search starts at 0x20000 because the bytes before it were written. Old and new may agree
    // for a while after the cut, so the first difference can lie beyond it. Subtracting
    // image.begin() turns the position into an offset from the start of the region.
    auto expected = std::mismatch(image.begin() + 0x20000, image.end(), backup.begin() + 0x20000);
    EXPECT_EQ(firstDifference, static_cast<uint32_t>(expected.first - image.begin()));

    // Must come before the restore: with the cut-off still in force, that write would stop after
    // two pieces as well.
    setTiming(sim::FirmwareTiming{});
    ASSERT_EQ(mt::restoreRegion(BoardRegion::McuFirmware, backup.data(), sizeOf(backup), kA300,
                                kRetries, nullptr),
              BoardResult::Ok);
    EXPECT_EQ(region(2), backup);
}

// Without a cut-off the pieces follow one another and the write completes.
TEST_F(BoardIntegrity, WriteInPiecesCompletesAfterTheLastPiece) {
    // 0x50001 bytes make three full pieces of 0x18000 and a last one of 0x8001. The three pauses
    // of 200 ms give the lower limit of 600 ms checked below, which a busy machine can only
    // exceed.
    sim::FirmwareTiming pieces;
    pieces.writePieceBytes = 0x18000;
    pieces.writePiecePauseMs = 200;
    setTiming(pieces);
    const Bytes image = imageOfLength(2, "T0", 0x50001, 10);
    Clock::time_point begin = Clock::now();
    EXPECT_EQ(mt::writeRegion(BoardRegion::McuFirmware, image.data(), sizeOf(image), kA300,
                              kRetries, nullptr),
              BoardResult::Ok);
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(600));  // four pieces, 3 pauses
    EXPECT_EQ(firmware().writePiecesApplied(0), 4u);
    EXPECT_EQ(flash(0, sizeOf(image)), image);
}

// ---- A board keeps its identity. ----

// A flash image as an assembly from the firmware and option ROM alone makes it: both
// board information parts erased.
Bytes imagesOnlyFlashImage() {
    // The checks in this helper are EXPECTs because an ASSERT returns without a value and does not
    // compile in a function that returns one.
    Bytes image(kFlashImageSize);
    Bytes firmwareImage = imageOfLength(2, "T0", 0x30001, 11);
    Bytes rom = imageOfLength(3, "T0", 0x8000, 12);
    // The two null pointers stand in the places of the board information blocks. The call still
    // succeeds: the missing identity is found by the checks of the finished image, not by the
    // assembly.
    EXPECT_EQ(mt::assembleFlashImage(image.data(), kFlashImageSize, nullptr, nullptr,
                                     firmwareImage.data(), sizeOf(firmwareImage), rom.data(),
                                     sizeOf(rom)),
              BlobResult::Ok);
    return image;
}

// The value comes back as text up to its first zero byte, so padding after a shorter value is
// dropped. The buffer starts as zeros, so a failed read that stores nothing gives an empty string
// along with the test failure.
std::string valueOf(BoardRegion region, const char* key) {
    uint8_t value[64] = {};
    EXPECT_EQ(mt::getBoardInfoValue(region, key, value, sizeof value, false, kA300, kRetries),
              EntryResult::Ok)
        << key;
    return reinterpret_cast<const char*>(value);
}

TEST_F(BoardIntegrity, FlashImageWithoutTheBoardsBlocksIsRefused) {
    const Bytes before = flash(0, kFlashImageSize);
    Bytes image = imagesOnlyFlashImage();
    Bytes foreignHw = image;
    const Bytes a210Block =
        sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock, sim::defaultHardwareItems(3, kA210));
    std::copy(a210Block.begin(), a210Block.end(), foreignHw.begin() + 0x7E000);
    // The board's own cu-info block is put in as well, so that the foreign hw-info block is the
    // only thing wrong with this image.
    const Bytes cuBlock = region(0);
    std::copy(cuBlock.begin(), cuBlock.end(), foreignHw.begin() + 0x7B000);
    // The images are held by reference to spare copies of a mebibyte each. They are locals of the
    // test and outlive the array.
    struct Case {
        const char* what;
        const Bytes& image;
        BoardResult code;
    };
    const Case cases[] = {
        {"both parts erased", image, BoardResult::BoardInfoErased},
        {"hw-info of another model", foreignHw, BoardResult::BoardInfoInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The check alone and the write must give the same code, so that a caller who checks first
        // learns what the write would say.
        EXPECT_EQ(
            mt::checkBlobForBoard(BoardRegion::FlashImage, c.image.data(), kFlashImageSize, kA300),
            c.code);
        EXPECT_EQ(mt::writeRegion(BoardRegion::FlashImage, c.image.data(), kFlashImageSize, kA300,
                                  kRetries, nullptr),
                  c.code);
    }
    EXPECT_EQ(firmware().requestsServed(0), 0u);
    EXPECT_EQ(flash(0, kFlashImageSize), before);
}

TEST_F(BoardIntegrity, CarryingTheBoardsBlocksKeepsSerialAndPartNumber) {
    // Both values are read before the write, as what must still be there afterwards. The serial is
    // required not to be empty, since two empty strings would compare equal and prove nothing.
    const std::string serial = valueOf(BoardRegion::HwInfoBlock, "HW_SN");
    const std::string partNumber = valueOf(BoardRegion::HwInfoBlock, "HW_PRODUCT_NUMBER");
    ASSERT_FALSE(serial.empty());
    const Bytes cu = region(0);
    const Bytes hw = region(1);

    Bytes image = imagesOnlyFlashImage();
    // Copies the board's two blocks into the image in memory, and the flash is not written until
    // writeRegion. Without this step that write would be refused with BoardInfoErased, as the test
    // before this one shows.
    ASSERT_EQ(mt::carryBoardInfoIntoImage(image.data(), kFlashImageSize,
                                          mt::kCuInfoPart | mt::kHwInfoPart, kA300, kRetries),
              BoardResult::Ok);
    mt::ImageBoardInfo parts;
    EXPECT_EQ(mt::checkImageBoardInfo(image.data(), kFlashImageSize, 0, parts), BlobResult::Ok);
    ASSERT_EQ(mt::writeRegion(BoardRegion::FlashImage, image.data(), kFlashImageSize, kA300,
                              kRetries, nullptr),
              BoardResult::Ok);

    // The whole flash is compared with the image, then the two blocks with the copies taken
    // before, so that a change in a block is caught even where it touches neither of the two
    // values.
    EXPECT_EQ(flash(0, kFlashImageSize), image);
    EXPECT_EQ(region(0), cu);
    EXPECT_EQ(region(1), hw);
    EXPECT_EQ(valueOf(BoardRegion::HwInfoBlock, "HW_SN"), serial);
    EXPECT_EQ(valueOf(BoardRegion::HwInfoBlock, "HW_PRODUCT_NUMBER"), partNumber);
}

// The result for the whole image is BoardInfoErased as soon as one part is missing. The fields of
// parts then tell which one: cu-info is erased, hw-info is good.
TEST_F(BoardIntegrity, CarryingOnePartLeavesTheOther) {
    Bytes image = imagesOnlyFlashImage();
    ASSERT_EQ(mt::carryBoardInfoIntoImage(image.data(), kFlashImageSize, mt::kHwInfoPart, kA300,
                                          kRetries),
              BoardResult::Ok);
    mt::ImageBoardInfo parts;
    EXPECT_EQ(mt::checkImageBoardInfo(image.data(), kFlashImageSize, 0, parts),
              BlobResult::BoardInfoErased);
    EXPECT_EQ(parts.cuInfo, BlobResult::ErasedBlob);
    EXPECT_EQ(parts.hwInfo, BlobResult::Ok);
}

// A board whose own block is gone has nothing to carry: the image stays as it was.
TEST_F(BoardIntegrity, NothingIsCarriedFromABoardWithoutItsBlock) {
    // Only the hw-info block is erased. The cu-info block could still be carried, yet the call
    // that asks for both must leave the image alone and not fill in half of it.
    firmware().writeFlash(0, 0x7E000, Bytes(kBlockSize, 0xFF));
    Bytes image = imagesOnlyFlashImage();
    const Bytes untouched = image;
    EXPECT_EQ(mt::carryBoardInfoIntoImage(image.data(), kFlashImageSize,
                                          mt::kCuInfoPart | mt::kHwInfoPart, kA300, kRetries),
              BoardResult::ErasedBlob);
    EXPECT_EQ(image, untouched);
    // 0x80000 is not the size of a flash image, so it is refused although the buffer is larger
    // than that.
    EXPECT_EQ(mt::carryBoardInfoIntoImage(image.data(), 0x80000, mt::kCuInfoPart, kA300, kRetries),
              BoardResult::SizeNotAllowed);
    EXPECT_EQ(mt::carryBoardInfoIntoImage(image.data(), kFlashImageSize, mt::kCuInfoPart,
                                          "0000:ff:00.0", kRetries),
              BoardResult::NoDevice);
}

// A block of another model is refused by the plain write and written when forced; the forced
// write still refuses a blob that is not a block at all.
TEST_F(BoardIntegrity, BlockOfAnotherModelOnlyWhenForced) {
    const Bytes a210Block =
        sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock, sim::defaultHardwareItems(3, kA210));
    // The same bytes are checked against both boards: the block is well formed and is refused for
    // the a300 only because it belongs to the other model.
    EXPECT_EQ(mt::checkBlobForBoard(BoardRegion::HwInfoBlock, a210Block.data(), kBlockSize, kA300),
              BoardResult::WrongModel);
    EXPECT_EQ(mt::checkBlobForBoard(BoardRegion::HwInfoBlock, a210Block.data(), kBlockSize, kA210),
              BoardResult::Ok);
    EXPECT_EQ(mt::writeRegion(BoardRegion::HwInfoBlock, a210Block.data(), kBlockSize, kA300,
                              kRetries, nullptr),
              BoardResult::WrongModel);
    EXPECT_EQ(firmware().requestsServed(0), 0u);

    // A full block of one repeated byte has the right size and nothing else. Forcing lifts the
    // model check, not the check that the blob is a block.
    const Bytes garbage(kBlockSize, 0x5A);
    EXPECT_EQ(mt::writeRegionForced(BoardRegion::HwInfoBlock, garbage.data(), kBlockSize, kA300,
                                    kRetries, nullptr),
              BoardResult::BadMagic);
    EXPECT_EQ(firmware().requestsServed(0), 0u);

    // The only difference from the refused writeRegion call above is the forced variant, and now
    // the block reaches the flash.
    ASSERT_EQ(mt::writeRegionForced(BoardRegion::HwInfoBlock, a210Block.data(), kBlockSize, kA300,
                                    kRetries, nullptr),
              BoardResult::Ok);
    EXPECT_EQ(region(1), a210Block);

    Bytes image = imagesOnlyFlashImage();
    // This comes last because it leaves the board without its blocks. The plain write refuses the
    // same kind of image with BoardInfoErased.
    ASSERT_EQ(mt::writeRegionForced(BoardRegion::FlashImage, image.data(), kFlashImageSize, kA300,
                                    kRetries, nullptr),
              BoardResult::Ok);
    EXPECT_EQ(region(1), Bytes(kBlockSize, 0xFF)) << "forced: the erased part is written";
}

}  // namespace
}  // namespace rudovad::testing
