// Blobs and flash images in memory: detection, versions, placing, assembling, splitting and
// offline editing of board information blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "board/crc.h"
#include "maintenance/maintenance.h"

namespace rudovad::maintenance {
namespace {

using Bytes = std::vector<uint8_t>;

// The offsets in the tests below all lie in this 1 MiB image: firmware from 0 with room for
// 0x60000 bytes, the cu-info block at 0x7B000 and the hw-info block at 0x7E000.
constexpr uint32_t kFlashImageSize = 0x100000;
constexpr uint32_t kBlockSize = 8192;

// Low byte first whatever the host's byte order: 0x12345678 is appended as 78 56 34 12.
void appendLe32(Bytes& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A firmware image: body, then the tag block (tag, body CRC, body length, texts), then the
// trailer (tag block CRC, tag block length).
Bytes makeImage(Bytes body, const char* tag, const std::string& texts = "") {
    Bytes image = body;
    size_t tagStart = image.size();
    char tagField[4] = {};
    // The tag field is four bytes padded with zeros and has no terminator: "T0" becomes 'T', '0',
    // 0, 0. The minimum keeps a longer tag from running over the field.
    std::memcpy(tagField, tag, std::min<size_t>(std::strlen(tag), sizeof tagField));
    image.insert(image.end(), tagField, tagField + 4);
    appendLe32(image, boardCrc32(body.data(), static_cast<int32_t>(body.size())));
    appendLe32(image, static_cast<uint32_t>(body.size()));
    image.insert(image.end(), texts.begin(), texts.end());
    // Measured before the trailer is appended, since the trailer counts neither in its own length
    // nor in its own CRC. Without texts the tag block is 4 + 4 + 4 = 12 bytes, so the four-byte
    // body "ABCD" gives an image of 4 + 12 + 8 = 24 bytes.
    auto tagBlockLength = static_cast<uint32_t>(image.size() - tagStart);
    // The CRC is computed as an argument, before appendLe32 grows the vector, so a reallocation
    // there cannot invalidate the pointer it reads through.
    appendLe32(image, boardCrc32(image.data() + tagStart, static_cast<int32_t>(tagBlockLength)));
    appendLe32(image, tagBlockLength);
    return image;
}

// A body for option ROM images: the bytes 0x55 0xAA in front, filler, and a version word at offset
// 46 stored low byte first. With a two-letter tag and no texts, makeImage turns these 64 bytes
// into an image of 84.
Bytes optionRomBody() {
    Bytes body(64, 0x11);
    body[0] = 0x55;
    body[1] = 0xAA;
    body[46] = 0x23;  // version word 0x0823: 1.1.3
    body[47] = 0x08;
    return body;
}

// Builds a valid block by the same calls the tests exercise: format, then a DATA_LENGTH entry,
// then the caller's entries in the order given, each with type 1. The checks are EXPECT and not
// ASSERT because ASSERT returns without a value, which a function returning Bytes cannot do. A
// failed step therefore marks the test but still hands back the block.
Bytes makeBlock(BoardRegion region, std::vector<std::pair<std::string, Bytes>> entries) {
    Bytes block(kBlockSize);
    EXPECT_EQ(numberOf(formatInfoBlock(region, block.data(), kBlockSize)), 0);
    // DATA_LENGTH must go in first and with its full 32 bytes: its value fills the data header.
    // Without it the next value would land there and be refused with EntriesOverlapHeaders, as the
    // import tests further down show.
    uint8_t header[32] = {};
    BoardInfoEntry first{"DATA_LENGTH", 0, header, sizeof header, false};
    EXPECT_EQ(numberOf(addInfoEntries(region, block.data(), &first, 1)), 0);
    for (auto& [key, value] : entries) {
        // The entry borrows the key and the value through pointers into the pair, so both must
        // outlive the call. The entries are taken by value, which gives this loop writable bytes
        // to point at.
        BoardInfoEntry entry{key.c_str(), 1, value.data(), static_cast<uint32_t>(value.size()),
                             false};
        EXPECT_EQ(numberOf(addInfoEntries(region, block.data(), &entry, 1)), 0);
        EXPECT_TRUE(entry.found) << key;
    }
    return block;
}

TEST(FlashTools, DetectsTheRegionOfABlob) {
    Bytes firmware = makeImage({'A', 'B', 'C', 'D'}, "T0");
    Bytes erasedBlock(kBlockSize, 0xFF);
    Bytes hwBlock = makeBlock(BoardRegion::HwInfoBlock, {{"GPU_TYPE", {0}}});
    Bytes image(kFlashImageSize);
    // The null arguments leave out the cu-info block and the option ROM, so this also shows that
    // an image with erased parts is still recognised as a flash image.
    ASSERT_EQ(numberOf(assembleFlashImage(image.data(), kFlashImageSize, nullptr, hwBlock.data(),
                                          firmware.data(), static_cast<uint32_t>(firmware.size()),
                                          nullptr, 0)),
              0);
    // Starts at a region that none of the blobs below should give, so the first check cannot pass
    // on a value that detection failed to write.
    BoardRegion region = BoardRegion::ExtendedHead;
    EXPECT_EQ(detectBlobType(firmware.data(), static_cast<uint32_t>(firmware.size()), region),
              BlobResult::Ok);
    EXPECT_EQ(region, BoardRegion::McuFirmware);
    // Block 1 keeps its data length elsewhere in the data header, so region 0 refuses it.
    EXPECT_EQ(detectBlobType(hwBlock.data(), kBlockSize, region), BlobResult::Ok);
    EXPECT_EQ(region, BoardRegion::HwInfoBlock);
    EXPECT_EQ(detectBlobType(image.data(), kFlashImageSize, region), BlobResult::Ok);
    EXPECT_EQ(region, BoardRegion::FlashImage);
    // Nothing accepts an erased block; the region is left as it was.
    EXPECT_EQ(detectBlobType(erasedBlock.data(), kBlockSize, region), BlobResult::NoRegionAccepts);
    EXPECT_EQ(region, BoardRegion::FlashImage);
}

// The version is found in a different way for each kind of blob: a packed word in the option ROM,
// a marked text in the firmware's tag block, and a text in an information block. A whole flash
// image has no version of its own and gives 1.
TEST(FlashTools, BlobVersions) {
    char text[64] = {};
    Bytes optionRom = makeImage(optionRomBody(), "TX");
    ASSERT_EQ(numberOf(validateBlob(BoardRegion::OptionRom, optionRom.data(),
                                    static_cast<uint32_t>(optionRom.size()))),
              0);
    EXPECT_EQ(numberOf(blobVersion(BoardRegion::OptionRom, optionRom.data(),
                                   static_cast<uint32_t>(optionRom.size()), text, sizeof text)),
              0);
    EXPECT_STREQ(text, "1.1.3");
    // "1.1.3" and its terminating zero need six bytes, yet a buffer of nine is refused with 27.
    // Callers must therefore provide more room than the resulting text takes up.
    EXPECT_EQ(numberOf(blobVersion(BoardRegion::OptionRom, optionRom.data(),
                                   static_cast<uint32_t>(optionRom.size()), text, 9)),
              27);

    // The explicit length 18 (5 + 1 + 12) keeps the zero byte inside the literal, where a plain
    // conversion would stop after "build". The search thus has to go on past a zero to reach the
    // marker, and the result is what follows "mcufw_v".
    Bytes firmware = makeImage({'A', 'B', 'C', 'D'}, "T1",
                               std::string("build\0mcufw_v2.4.1", 18) + std::string(8, '\0'));
    EXPECT_EQ(numberOf(blobVersion(BoardRegion::McuFirmware, firmware.data(),
                                   static_cast<uint32_t>(firmware.size()), text, sizeof text)),
              0);
    EXPECT_STREQ(text, "2.4.1");
    // The texts are present but hold no version marker. That gives 25, a code different from the
    // 27 of a buffer that is too small.
    Bytes untagged = makeImage({'A', 'B', 'C', 'D'}, "T1", std::string(16, 'x'));
    EXPECT_EQ(numberOf(blobVersion(BoardRegion::McuFirmware, untagged.data(),
                                   static_cast<uint32_t>(untagged.size()), text, sizeof text)),
              25);

    // A block holding nothing but its zero-filled DATA_LENGTH entry still has a version, the text
    // "0", and this is a success.
    Bytes cuBlock = makeBlock(BoardRegion::CuInfoBlock, {});
    EXPECT_EQ(numberOf(blobVersion(BoardRegion::CuInfoBlock, cuBlock.data(), kBlockSize, text,
                                   sizeof text)),
              0);
    EXPECT_STREQ(text, "0");
    Bytes image(kFlashImageSize);
    assembleFlashImage(image.data(), kFlashImageSize, cuBlock.data(), nullptr, nullptr, 0, nullptr,
                       0);
    EXPECT_EQ(numberOf(blobVersion(BoardRegion::FlashImage, image.data(), kFlashImageSize, text,
                                   sizeof text)),
              1);
}

TEST(FlashTools, OptionRomShorterThanItsVersionWordHasNoVersion) {
    // A valid image too short to hold the version word must not be read past its end.
    Bytes body = {0x55, 0xAA, 0x01};
    // The image is 3 + 12 + 8 = 23 bytes long, while the version word would be at offsets 46 and
    // 47. Validation must succeed first; otherwise the refusal below could come from an invalid
    // image instead of the missing word. The exact code is left open, only success is ruled out.
    Bytes optionRom = makeImage(body, "T0");
    ASSERT_EQ(numberOf(validateBlob(BoardRegion::OptionRom, optionRom.data(),
                                    static_cast<uint32_t>(optionRom.size()))),
              0);
    char text[16] = {};
    EXPECT_NE(numberOf(blobVersion(BoardRegion::OptionRom, optionRom.data(),
                                   static_cast<uint32_t>(optionRom.size()), text, sizeof text)),
              0);
}

TEST(FlashTools, PlacingRefusesWrongSizesRegionsAndInvalidBlobs) {
    Bytes firmware = makeImage({'A', 'B', 'C', 'D'}, "T0");
    Bytes small(0x80000);
    // Filled with zeros, not 0xFF, so that an erase done before the refusal would show up as
    // clearly as a copied blob.
    Bytes image(kFlashImageSize, 0);
    // One byte more than the firmware's room of 0x60000.
    Bytes tooLong(0x60001, 0);
    Bytes block = makeBlock(BoardRegion::CuInfoBlock, {});
    struct Case {
        const char* what;
        BoardRegion region;
        uint8_t* image;
        uint32_t imageSize;
        const uint8_t* blob;
        uint32_t blobLength;
        int32_t expected;
    };
    // Three kinds of refusal are told apart: 2 for a wrong image size, a missing blob or one
    // longer than its region, 21 for a blob that the region does not accept, and 1 for a region
    // number outside the tables. The short block is valid in its full 8192 bytes, so its length of
    // 100 is what gets it refused.
    const Case cases[] = {
        {"image of half a megabyte", BoardRegion::McuFirmware, small.data(), 0x80000,
         firmware.data(), static_cast<uint32_t>(firmware.size()), 2},
        {"firmware longer than its region", BoardRegion::McuFirmware, image.data(), kFlashImageSize,
         tooLong.data(), 0x60001, 2},
        {"no blob", BoardRegion::McuFirmware, image.data(), kFlashImageSize, nullptr, 4, 2},
        {"region without room", BoardRegion::FlashImage, image.data(), kFlashImageSize,
         firmware.data(), static_cast<uint32_t>(firmware.size()), 21},
        {"invalid image", BoardRegion::OptionRom, image.data(), kFlashImageSize, firmware.data(),
         static_cast<uint32_t>(firmware.size()), 21},
        {"short block", BoardRegion::CuInfoBlock, image.data(), kFlashImageSize, block.data(), 100,
         21},
        {"region beyond the tables", static_cast<BoardRegion>(7), image.data(), kFlashImageSize,
         firmware.data(), static_cast<uint32_t>(firmware.size()), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(numberOf(placeBlobInImage(c.region, c.image, c.imageSize, c.blob, c.blobLength)),
                  c.expected)
            << c.what;
    }
    // The cases share one image and it is checked once after the loop, so a write by any case that
    // was given this image is caught here.
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0; }))
        << "a refused blob changed the image";
}

TEST(FlashTools, PlacingAFirmwareImageErasesTheRestOfItsRoom) {
    // Zeros make both edges visible: the firmware's room has to change to 0xFF behind the blob,
    // and the first byte after the room has to stay 0.
    Bytes image(kFlashImageSize, 0);
    Bytes firmware = makeImage({'A', 'B', 'C', 'D'}, "T0");
    ASSERT_EQ(numberOf(placeBlobInImage(BoardRegion::McuFirmware, image.data(), kFlashImageSize,
                                        firmware.data(), static_cast<uint32_t>(firmware.size()))),
              0);
    EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), image.begin()));
    // The 24-byte firmware is followed by 0xFF from offset 24 up to 0x5FFFF. Leftovers of a
    // longer, older firmware would otherwise stay behind the new one.
    EXPECT_TRUE(std::all_of(image.begin() + firmware.size(), image.begin() + 0x60000,
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(image[0x60000], 0) << "placing wrote beyond the firmware's room";
}

TEST(FlashTools, AssembleWithNoPartsGivesErasedFlash) {
    // The buffer starts as zeros, so the 0xFF found afterwards, also in the gaps between the
    // regions, was written by the assembly itself. Missing parts are not an error.
    Bytes image(kFlashImageSize, 0);
    EXPECT_EQ(numberOf(assembleFlashImage(image.data(), kFlashImageSize, nullptr, nullptr, nullptr,
                                          0, nullptr, 0)),
              0);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(numberOf(assembleFlashImage(image.data(), 0x80000, nullptr, nullptr, nullptr, 0,
                                          nullptr, 0)),
              2);
}

TEST(FlashTools, AssembleThenSplitGivesBackTheParts) {
    Bytes cu = makeBlock(BoardRegion::CuInfoBlock, {{"PWR_CTRL_MODE", {'f', '2'}}});
    Bytes hw = makeBlock(BoardRegion::HwInfoBlock, {{"HW_SN", {'S', 'N', '1'}}});
    // Longer than the other firmware images and with a three-letter tag, so splitting has to work
    // out a length that no constant in the test gives away.
    Bytes firmware =
        makeImage(Bytes(300, 0x42), "T0M", std::string("mcufw_v1.0") + '\0' + "xxxxxxxxxxxxx");
    Bytes optionRom = makeImage(optionRomBody(), "TX");
    Bytes image(kFlashImageSize);
    ASSERT_EQ(
        numberOf(assembleFlashImage(image.data(), kFlashImageSize, cu.data(), hw.data(),
                                    firmware.data(), static_cast<uint32_t>(firmware.size()),
                                    optionRom.data(), static_cast<uint32_t>(optionRom.size()))),
        0);
    EXPECT_EQ(numberOf(validateBlob(BoardRegion::FlashImage, image.data(), kFlashImageSize)), 0);

    // The split call is told no output capacities, so the firmware and option ROM buffers need the
    // full size of their rooms, however short the images turn out to be. The real lengths come
    // back by reference.
    Bytes cuOut(kBlockSize), hwOut(kBlockSize), firmwareOut(0x60000), optionRomOut(0x80000);
    uint32_t firmwareLength = 0, optionRomLength = 0;
    ASSERT_EQ(numberOf(splitFlashImage(image.data(), kFlashImageSize, cuOut.data(), hwOut.data(),
                                       firmwareOut.data(), firmwareLength, optionRomOut.data(),
                                       optionRomLength)),
              0);
    EXPECT_EQ(cuOut, cu);
    EXPECT_EQ(hwOut, hw);
    // The assembled image stores no separate length; the rest of a room is merely erased. An equal
    // length shows that the split finds the end of the image itself and does not return the whole
    // room. The length is asserted before the bytes are compared, because the comparison relies on
    // it.
    ASSERT_EQ(firmwareLength, firmware.size());
    EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), firmwareOut.begin()));
    ASSERT_EQ(optionRomLength, optionRom.size());
    EXPECT_TRUE(std::equal(optionRom.begin(), optionRom.end(), optionRomOut.begin()));

    uint64_t address = 0;
    // The image is passed as a number and the region's place comes back as an absolute address,
    // not as an offset. For the firmware, which begins at offset 0, the two addresses are equal.
    EXPECT_EQ(
        locateRegionInImage(BoardRegion::McuFirmware, reinterpret_cast<uint64_t>(image.data()),
                            kFlashImageSize, address),
        firmware.size());
    EXPECT_EQ(address, reinterpret_cast<uint64_t>(image.data()));
    // The result expected here is not the block's own size of 0x2000, so it must not be used as a
    // length for copying the block. It equals the block's offset plus its size: 0x7E000 + 0x2000 =
    // 0x80000.
    EXPECT_EQ(
        locateRegionInImage(BoardRegion::HwInfoBlock, reinterpret_cast<uint64_t>(image.data()),
                            kFlashImageSize, address),
        0x80000u);
    EXPECT_EQ(address, reinterpret_cast<uint64_t>(image.data()) + 0x7E000);
}

TEST(FlashTools, SplitOfAnImageWithoutFirmwareFindsNone) {
    Bytes image(kFlashImageSize, 0xFF);
    Bytes cuOut(kBlockSize), hwOut(kBlockSize), firmwareOut(0x60000, 0xAB), optionRomOut(0x80000);
    // The lengths start at 99 and the firmware buffer at 0xAB so that a length set to 0 can be
    // told from one left alone, and an untouched buffer from one filled with erased flash. Finding
    // no image is a success with length 0, so callers must look at the lengths and not just at the
    // result.
    uint32_t firmwareLength = 99, optionRomLength = 99;
    ASSERT_EQ(numberOf(splitFlashImage(image.data(), kFlashImageSize, cuOut.data(), hwOut.data(),
                                       firmwareOut.data(), firmwareLength, optionRomOut.data(),
                                       optionRomLength)),
              0);
    EXPECT_EQ(firmwareLength, 0u);
    EXPECT_EQ(optionRomLength, 0u);
    EXPECT_EQ(firmwareOut[0], 0xAB) << "nothing is copied when no image is found";
    // A wrong image size gives 10 here, while placing and assembling answer it with 2.
    EXPECT_EQ(
        numberOf(splitFlashImage(image.data(), 100, cuOut.data(), hwOut.data(), firmwareOut.data(),
                                 firmwareLength, optionRomOut.data(), optionRomLength)),
        10);
}

// The two exports are compared as text, which covers the key, type, value and length of the
// entries.
TEST(FlashTools, BlockJsonRoundTrip) {
    Bytes block =
        makeBlock(BoardRegion::HwInfoBlock, {{"HW_SN", {'A', 'B', 'C', 'D'}}, {"GPU_TYPE", {3}}});
    std::string text(4096, '\0');
    ASSERT_EQ(numberOf(infoBlockToJson(BoardRegion::HwInfoBlock, block.data(), text.data(),
                                       static_cast<uint32_t>(text.size()))),
              0);
    Bytes rebuilt(kBlockSize);
    ASSERT_EQ(numberOf(infoBlockFromJson(BoardRegion::HwInfoBlock, text.c_str(), rebuilt.data(),
                                         kBlockSize)),
              0);
    std::string again(4096, '\0');
    ASSERT_EQ(numberOf(infoBlockToJson(BoardRegion::HwInfoBlock, rebuilt.data(), again.data(),
                                       static_cast<uint32_t>(again.size()))),
              0);
    // Compared as C strings because both buffers are 4096 bytes and the text ends at its first
    // zero.
    EXPECT_STREQ(again.c_str(), text.c_str());
    // The value is written as two hexadecimal digits a byte, while "len" counts bytes: 'A' to 'D'
    // become the eight digits 41424344 with length 4. Type 1 is the one makeBlock gives.
    EXPECT_NE(text.find("\"key\":\"HW_SN\",\"type\":1,\"value\":\"41424344\",\"len\":4"),
              std::string::npos)
        << text;
}

TEST(FlashTools, JsonOfABlockWithoutEntriesIsNull) {
    // Formatted directly and not through makeBlock, which would add a DATA_LENGTH entry.
    Bytes block(kBlockSize);
    ASSERT_EQ(numberOf(formatInfoBlock(BoardRegion::CuInfoBlock, block.data(), kBlockSize)), 0);
    char text[16];
    ASSERT_EQ(numberOf(infoBlockToJson(BoardRegion::CuInfoBlock, block.data(), text, sizeof text)),
              0);
    EXPECT_STREQ(text, "null");
    // "null" with its terminating zero needs five bytes. With four the call fails and empties the
    // text instead of leaving a cut one or the earlier result.
    EXPECT_EQ(numberOf(infoBlockToJson(BoardRegion::CuInfoBlock, block.data(), text, 4)), 2);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(numberOf(infoBlockToJson(BoardRegion::McuFirmware, block.data(), text, sizeof text)),
              8);
}

TEST(FlashTools, JsonImportRefusesMalformedValues) {
    struct Case {
        const char* what;
        const char* json;
        int32_t expected;
    };
    // 512 digits stand for 256 bytes, one more than a length byte can count. The digits and "len"
    // agree, and a full DATA_LENGTH entry comes first, so the length itself is the reason for the
    // refusal.
    const std::string longValue = std::string(512, 'a');
    const std::string tooLong =
        R"([{"key":"DATA_LENGTH","type":0,"len":32,"value":")" + std::string(64, '0') +
        R"("},{"key":"K","type":0,"len":256,"value":")" + longValue + R"("}])";
    const Case cases[] = {
        {"not hexadecimal", R"([{"key":"K","type":0,"len":1,"value":"0G"}])", 1},
        {"wrong digit count", R"([{"key":"K","type":0,"len":2,"value":"0a"}])", 1},
        {"length 256 does not fit the length byte", tooLong.c_str(), 1},
        {"empty array", "[]", 0},
    };
    for (const Case& c : cases) {
        // The buffer starts as neither zeros nor erased flash, so the empty array can match a
        // freshly formatted block only if the import formats the buffer itself.
        Bytes block(kBlockSize, 0xEE);
        EXPECT_EQ(
            numberOf(infoBlockFromJson(BoardRegion::HwInfoBlock, c.json, block.data(), kBlockSize)),
            c.expected)
            << c.what;
        Bytes empty(kBlockSize);
        formatInfoBlock(BoardRegion::HwInfoBlock, empty.data(), kBlockSize);
        if (c.expected == 0) {
            EXPECT_EQ(block, empty) << c.what;
        }
    }
}

// Only blocks that pass the check leave the import: an entry whose value would land in the data
// header is refused with its own code, and the block keeps what came before it, still valid.
TEST(FlashTools, JsonImportBuildsOnlyValidBlocks) {
    const std::string header =
        R"({"key":"DATA_LENGTH","type":0,"len":32,"value":")" + std::string(64, '0') + R"("})";
    struct Case {
        const char* what;
        std::string json;
        JsonImportResult expected;
        uint32_t entries;
    };
    // The values must start behind the 32-byte data header. The short DATA_LENGTH of one byte is
    // accepted but leaves the rest of the header uncovered, so the next value would fall into it
    // and just one entry remains. With the full 32 bytes the same kind of entry fits and both are
    // kept.
    const Case cases[] = {
        {"a first value in the data header",
         R"([{"key":"K0","type":2,"len":5,"value":"ae07552812"}])",
         JsonImportResult::EntriesOverlapHeaders, 0},
        {"after a short DATA_LENGTH",
         R"([{"key":"DATA_LENGTH","type":0,"len":1,"value":"00"},)"
         R"({"key":"K","type":2,"len":4,"value":"ffffffff"}])",
         JsonImportResult::EntriesOverlapHeaders, 1},
        {"after the header",
         "[" + header + R"(,{"key":"K","type":2,"len":5,"value":"ae07552812"}])",
         JsonImportResult::Ok, 2},
    };
    for (BoardRegion region : {BoardRegion::CuInfoBlock, BoardRegion::HwInfoBlock}) {
        for (const Case& c : cases) {
            Bytes block(kBlockSize, 0xEE);
            EXPECT_EQ(infoBlockFromJson(region, c.json.c_str(), block.data(), kBlockSize),
                      c.expected)
                << c.what;
            EXPECT_EQ(validateBlob(region, block.data(), kBlockSize), BlobResult::Ok) << c.what;
            // Bytes 4 and 5 hold, high byte first, the total length of the entry headers at 32
            // bytes an entry: two entries give 0x0040, and 64 / 32 = 2.
            EXPECT_EQ((block[4] << 8 | block[5]) / 32, c.entries) << c.what;
        }
    }
}

// Adding entries is all or none: a refused entry leaves the block exactly as it was.
TEST(FlashTools, AddingEntriesChangesTheBlockOnlyWhenAllAreStored) {
    Bytes block(kBlockSize);
    ASSERT_EQ(formatInfoBlock(BoardRegion::HwInfoBlock, block.data(), kBlockSize), EntryResult::Ok);
    const Bytes before = block;
    uint8_t value[2] = {1, 2};
    // There is no DATA_LENGTH entry in the block, so these values would start inside the data
    // header.
    BoardInfoEntry entries[] = {{"FIRST", 0, value, 2, false}, {"SECOND", 0, value, 2, false}};
    EXPECT_EQ(addInfoEntries(BoardRegion::HwInfoBlock, block.data(), entries, 2),
              EntryResult::EntriesOverlapHeaders);
    EXPECT_EQ(block, before);
}

// Numbers that no unsigned 32-bit value stands for are refused like any malformed value, and
// nothing is stored for them.
TEST(FlashTools, JsonImportRefusesNumbersBeyondTheirRange) {
    // The values lie above the 32-bit range, below zero, or are both negative and fractional.
    // Converting such a floating-point number to an unsigned integer is undefined in C++, so the
    // range has to be checked before the conversion.
    const char* const cases[] = {
        R"([{"key":"K","type":0,"len":1e20,"value":"00"}])",
        R"([{"key":"K","type":0,"len":-1.5,"value":"00"}])",
        R"([{"key":"K","type":1e300,"len":1,"value":"00"}])",
        R"([{"key":"K","type":-3e9,"len":1,"value":"00"}])",
        R"([{"key":"K","type":0,"len":-1,"value":"00"}])",
    };
    for (const char* json : cases) {
        Bytes block(kBlockSize);
        EXPECT_EQ(
            numberOf(infoBlockFromJson(BoardRegion::HwInfoBlock, json, block.data(), kBlockSize)),
            1)
            << json;
        // The buffer held zeros before the call. Equality with a formatted block shows that the
        // import had formatted it before it refused the entry, and that a failed import still
        // changes the caller's buffer.
        Bytes empty(kBlockSize);
        formatInfoBlock(BoardRegion::HwInfoBlock, empty.data(), kBlockSize);
        EXPECT_EQ(block, empty) << json;
    }
    // A whole number written as a float is still that number.
    const std::string header =
        R"({"key":"DATA_LENGTH","type":0,"len":32,"value":")" + std::string(64, '0') + R"("})";
    Bytes block(kBlockSize);
    EXPECT_EQ(numberOf(infoBlockFromJson(
                  BoardRegion::HwInfoBlock,
                  ("[" + header + R"(,{"key":"K","type":2.0,"len":1.0,"value":"41"}])").c_str(),
                  block.data(), kBlockSize)),
              0);
    uint8_t value[4] = {};
    // On input the length is the room in the value buffer, on output the stored length: 4 becomes
    // 1. The type is an output too, since a query that starts with type 0 finds an entry of type
    // 2.
    BoardInfoEntry query{"K", 0, value, sizeof value, false};
    ASSERT_EQ(numberOf(findBoardInfoEntries(BoardRegion::HwInfoBlock, block.data(), &query, 1)), 0);
    EXPECT_TRUE(query.found);
    EXPECT_EQ(query.type, 2u);
    EXPECT_EQ(query.length, 1u);
    EXPECT_EQ(value[0], 0x41);
}

// Broken JSON, a key that is not a string and a missing field leave the import as exceptions, not
// as a JsonImportResult. Callers that import foreign text need a handler besides the check of the
// result.
TEST(FlashTools, JsonImportRaisesParseAndTypeErrors) {
    Bytes block(kBlockSize);
    EXPECT_ANY_THROW(infoBlockFromJson(BoardRegion::HwInfoBlock, "[{", block.data(), kBlockSize));
    EXPECT_ANY_THROW(infoBlockFromJson(BoardRegion::HwInfoBlock,
                                       R"([{"key":1,"type":0,"len":0,"value":""}])", block.data(),
                                       kBlockSize));
    EXPECT_ANY_THROW(infoBlockFromJson(
        BoardRegion::HwInfoBlock, R"([{"key":"K","type":0,"len":0}])", block.data(), kBlockSize));
}

TEST(FlashTools, EntryOperationsNeedABlockRegion) {
    Bytes block = makeBlock(BoardRegion::CuInfoBlock, {});
    uint8_t value[1] = {1};
    BoardInfoEntry entry{"K", 0, value, 1, false};
    EXPECT_EQ(numberOf(addInfoEntries(BoardRegion::McuFirmware, block.data(), &entry, 1)), 8);
    Bytes erased(kBlockSize, 0xFF);
    // An erased block has to be formatted before entries can be added; adding does not format it
    // and gives 20.
    EXPECT_EQ(numberOf(addInfoEntries(BoardRegion::CuInfoBlock, erased.data(), &entry, 1)), 20);
    Bytes untouched(kBlockSize, 0x5A);
    // A size of 100 gives 0 although the first byte stays as it was, so the result alone does not
    // tell that a block was formatted.
    EXPECT_EQ(numberOf(formatInfoBlock(BoardRegion::CuInfoBlock, untouched.data(), 100)), 0);
    EXPECT_EQ(untouched[0], 0x5A);
}

// Which board information parts of a flash image are the board's identity, erased or broken.
TEST(FlashTools, ImageBoardInfoTellsErasedFromInvalidParts) {
    const Bytes cu = makeBlock(BoardRegion::CuInfoBlock, {{"PWR_CTRL_MODE", {'f', '1'}}});
    const Bytes hwA300 = makeBlock(BoardRegion::HwInfoBlock, {{"GPU_TYPE", {0}}});  // model row 0
    const Bytes hwA210 = makeBlock(BoardRegion::HwInfoBlock, {{"GPU_TYPE", {2}}});  // model row 3
    const Bytes erased(kBlockSize, 0xFF);
    // A single flipped bit in the first byte is enough to make the block broken, not erased.
    Bytes badMagic = cu;
    badMagic[0] ^= 0x01;
    struct Case {
        const char* what;
        const Bytes* cuPart;
        const Bytes* hwPart;
        ExpectedModel modelRow;
        int32_t result;
        int32_t cuInfo;
        int32_t hwInfo;
    };
    // The overall result is 34 when a part is erased and 35 when one is broken or belongs to
    // another model, with 35 winning if both occur. The parts keep their own codes: 20 for erased,
    // 23 for another model, 26 for the damaged first byte. Asking for any model turns the 23 into
    // 0.
    const Case cases[] = {
        {"both the board's", &cu, &hwA300, 0, 0, 0, 0},
        {"cu-info erased", &erased, &hwA300, 0, 34, 20, 0},
        {"hw-info erased", &cu, &erased, 0, 34, 0, 20},
        {"both erased", &erased, &erased, 0, 34, 20, 20},
        {"hw-info of another model", &cu, &hwA210, 0, 35, 0, 23},
        {"hw-info of another model, any model asked", &cu, &hwA210, kAnyModel, 0, 0, 0},
        {"cu-info broken", &badMagic, &hwA300, 0, 35, 26, 0},
        {"broken beats erased", &badMagic, &erased, 0, 35, 26, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rest of the image is erased, so neither firmware nor option ROM is needed for this
        // check. The blocks are copied straight to their offsets because the cases need erased and
        // broken ones there too.
        Bytes image(kFlashImageSize, 0xFF);
        std::copy(c.cuPart->begin(), c.cuPart->end(), image.begin() + 0x7B000);
        std::copy(c.hwPart->begin(), c.hwPart->end(), image.begin() + 0x7E000);
        ImageBoardInfo parts;
        EXPECT_EQ(numberOf(checkImageBoardInfo(image.data(), kFlashImageSize, c.modelRow, parts)),
                  c.result);
        EXPECT_EQ(numberOf(parts.cuInfo), c.cuInfo);
        EXPECT_EQ(numberOf(parts.hwInfo), c.hwInfo);
    }
    Bytes small(0x80000, 0xFF);
    ImageBoardInfo parts;
    EXPECT_EQ(checkImageBoardInfo(small.data(), 0x80000, 0, parts), BlobResult::SizeNotAllowed);
    // A null image gives the same code as a wrong size, even though the size passed with it is
    // right.
    EXPECT_EQ(checkImageBoardInfo(nullptr, kFlashImageSize, 0, parts), BlobResult::SizeNotAllowed);
}

}  // namespace
}  // namespace rudovad::maintenance
