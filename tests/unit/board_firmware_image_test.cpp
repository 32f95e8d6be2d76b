/*
 * Checks the rules for data meant for the board's flash regions, from a single firmware image up
 * to a whole flash image. An image is a body, a tag block holding the tag, body CRC and body
 * length, and an 8-byte trailer with the tag block's CRC and length, so it is read from its end
 * backwards. The helpers build such images, and the tests then damage, pad or resize them. The
 * validators judge a blob of known length, while the length search must recover that length from a
 * padded region; much of the code checks that the two agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "board/board_info_block.h"
#include "board/crc.h"
#include "board/firmware_image.h"
#include "common/result_codes.h"

namespace rudovad {
namespace {

using Bytes = std::vector<uint8_t>;

// The worked example: body ABCD, tag T0, bodyCrc 0xFA53FFB9, bodyLength 4, tagBlockCrc
// 0x4B640821, tagBlockLength 12.
const Bytes kExampleImage = {0x41, 0x42, 0x43, 0x44, 0x54, 0x30, 0x00, 0x00,
                             0xB9, 0xFF, 0x53, 0xFA, 0x04, 0x00, 0x00, 0x00,
                             0x21, 0x08, 0x64, 0x4B, 0x0C, 0x00, 0x00, 0x00};

// Writes four bytes, lowest first: 0x4B640821 becomes 21 08 64 4B. It overwrites and does not grow
// the vector, so the four positions from at must already exist.
void putLittleEndian(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// An image built the way the board's tools build one: body, tag block, trailer.
Bytes buildImage(const Bytes& body, const char* tag, const std::string& tagTexts) {
    // The fixed part is the tag in bytes 0 to 3, padded with zeros, then the body CRC at 4 and the
    // body length at 8. A tag of more than four characters would run into the CRC field.
    Bytes tagBlock(12, 0);
    std::memcpy(tagBlock.data(), tag, std::strlen(tag));
    putLittleEndian(tagBlock, 4, boardCrc32(body.data(), static_cast<int32_t>(body.size())));
    putLittleEndian(tagBlock, 8, static_cast<uint32_t>(body.size()));
    tagBlock.insert(tagBlock.end(), tagTexts.begin(), tagTexts.end());
    Bytes image = body;
    image.insert(image.end(), tagBlock.begin(), tagBlock.end());
    Bytes trailer(8, 0);
    // The CRC covers the texts too, so it can be computed only once the tag block is complete.
    putLittleEndian(trailer, 0, boardCrc32(tagBlock.data(), static_cast<int32_t>(tagBlock.size())));
    putLittleEndian(trailer, 4, static_cast<uint32_t>(tagBlock.size()));
    image.insert(image.end(), trailer.begin(), trailer.end());
    return image;
}

TEST(FirmwareImage, BuilderReproducesTheWorkedExample) {
    // Ties the builder to literal bytes. The later tests rely on its images, so a mistake in it
    // should show here first and not as a puzzling failure elsewhere.
    EXPECT_EQ(buildImage({'A', 'B', 'C', 'D'}, "T0", ""), kExampleImage);
}

TEST(FirmwareImage, ExampleImageAndItsVariants) {
    struct Case {
        const char* what;
        BoardRegion region;
        ExpectedModel modelRow;
        size_t changeAt;
        uint8_t newByte;
        BlobResult expected;
    };
    // No byte of the 24-byte image has this index, so it can mean that the image stays as it is.
    const size_t kNoChange = SIZE_MAX;
    // In the example the body is at 0, the tag block at 4, the trailer CRC at 16 and the tag block
    // length at 20. Length 13 moves the start to 24 - 8 - 13 = 3, where the tag reads DT0; the
    // model is judged before the CRC, hence WrongModel. Length 16 moves it to 0 and leaves no
    // body, and 11 is less than the 12 fixed bytes.
    const Case cases[] = {
        {"model row 0", BoardRegion::McuFirmware, 0, kNoChange, 0, BlobResult::Ok},
        {"any model", BoardRegion::McuFirmware, kAnyModel, kNoChange, 0, BlobResult::Ok},
        {"model row 2", BoardRegion::McuFirmware, 2, kNoChange, 0, BlobResult::WrongModel},
        {"option ROM region", BoardRegion::OptionRom, 0, kNoChange, 0, BlobResult::BadSignature},
        {"body byte", BoardRegion::McuFirmware, 0, 0, 0x40, BlobResult::DataCrcMismatch},
        {"tag block length 13", BoardRegion::McuFirmware, 0, 20, 0x0D, BlobResult::WrongModel},
        {"tag block length 16", BoardRegion::McuFirmware, kAnyModel, 20, 0x10,
         BlobResult::BadImageLength},
        {"tag block length 11", BoardRegion::McuFirmware, kAnyModel, 20, 0x0B,
         BlobResult::BadImageLength},
        {"tag block length 0", BoardRegion::McuFirmware, kAnyModel, 20, 0x00,
         BlobResult::BadImageLength},
        {"tag block CRC", BoardRegion::McuFirmware, 0, 16, 0x22, BlobResult::DataCrcMismatch},
    };
    for (const Case& c : cases) {
        Bytes image = kExampleImage;
        if (c.changeAt != kNoChange) {
            image[c.changeAt] = c.newByte;
        }
        EXPECT_EQ(validateFirmwareImage(c.region, image.data(), static_cast<uint32_t>(image.size()),
                                        c.modelRow),
                  c.expected)
            << c.what;
    }
}

// An option ROM starts with 55 AA, firmware does not; the universal tag fits every model, a model
// tag only its own.
TEST(FirmwareImage, SignatureAndTagRules) {
    const Bytes rom = buildImage({0x55, 0xAA, 1, 2, 3, 4}, "T1", "");
    // The length 11 is passed so that the zero after the ten characters is kept; without it the
    // string would end before that zero.
    const Bytes universal = buildImage({'B', 'O', 'D', 'Y'}, "TX", std::string("mcufw_v1.0\0", 11));
    const Bytes t1p = buildImage({'B'}, "T1P", "");
    struct Case {
        const char* what;
        // Only a reference, so the three images above must outlive the table.
        const Bytes& image;
        BoardRegion region;
        ExpectedModel modelRow;
        BlobResult expected;
    };
    // Tag T1 fits row 2 and T1P fits row 3. Since T1 is the beginning of T1P, the refusal of T1P
    // for row 2 shows that the whole tag is compared and not just a prefix.
    const Case cases[] = {
        {"option ROM signature", rom, BoardRegion::OptionRom, 2, BlobResult::Ok},
        {"option ROM signature as firmware", rom, BoardRegion::McuFirmware, 2,
         BlobResult::BadSignature},
        {"universal tag, any model", universal, BoardRegion::McuFirmware, kAnyModel,
         BlobResult::Ok},
        {"universal tag, row 0", universal, BoardRegion::McuFirmware, 0, BlobResult::Ok},
        {"universal tag, row 1", universal, BoardRegion::McuFirmware, 1, BlobResult::Ok},
        {"universal tag, row 2", universal, BoardRegion::McuFirmware, 2, BlobResult::Ok},
        {"universal tag, row 3", universal, BoardRegion::McuFirmware, 3, BlobResult::Ok},
        {"T1P tag, its model", t1p, BoardRegion::McuFirmware, 3, BlobResult::Ok},
        {"T1P tag, another model", t1p, BoardRegion::McuFirmware, 2, BlobResult::WrongModel},
        {"T1P tag, any model", t1p, BoardRegion::McuFirmware, kAnyModel, BlobResult::Ok},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validateFirmwareImage(c.region, c.image.data(),
                                        static_cast<uint32_t>(c.image.size()), c.modelRow),
                  c.expected)
            << c.what;
    }
}

TEST(FirmwareImage, BodyBeyondTheImageIsACrcMismatch) {
    Bytes image = kExampleImage;
    // Only 4 bytes lie before the tag block, so this length has to be refused before a CRC is run
    // over it; otherwise the read would go far past the buffer.
    putLittleEndian(image, 8, 0x7FFFFFFF);  // bodyLength
    // Keep the tag block CRC right so that only the body check can fail.
    Bytes tagBlock(image.begin() + 4, image.begin() + 16);
    putLittleEndian(image, 16, boardCrc32(tagBlock.data(), 12));
    EXPECT_EQ(validateFirmwareImage(BoardRegion::McuFirmware, image.data(),
                                    static_cast<uint32_t>(image.size()), 0),
              BlobResult::DataCrcMismatch);
    // The search must turn down the same image when padding follows it, and 0 is its answer for
    // nothing found.
    Bytes padded = image;
    padded.resize(image.size() + 64, 0xFF);
    EXPECT_EQ(findImageLength(padded.data(), static_cast<uint32_t>(padded.size())), 0u);
}

TEST(FirmwareImage, ShortImages) {
    // The trailer alone takes 8 bytes, so 7 is the longest input that cannot even hold one.
    for (uint32_t length : {0u, 7u}) {
        EXPECT_EQ(validateFirmwareImage(BoardRegion::McuFirmware, kExampleImage.data(), length,
                                        kAnyModel),
                  BlobResult::BadImageLength);
    }
}

TEST(FirmwareImage, FindImageLengthOverErasedPadding) {
    Bytes region(0x60000, 0xFF);
    std::copy(kExampleImage.begin(), kExampleImage.end(), region.begin());
    // The length is 4 bytes of body, 12 of tag block and 8 of trailer.
    EXPECT_EQ(findImageLength(region.data(), 0x60000), 24u);
    // With the padding included, the last bytes are all 0xFF and are read as an impossible tag
    // block length. A region read from the board therefore has to be cut to the found length
    // before it is checked.
    EXPECT_EQ(validateRegionBlob(BoardRegion::McuFirmware, region.data(), 0x60000, 0),
              BlobResult::BadImageLength);
    Bytes erased(0x60000, 0xFF);
    EXPECT_EQ(findImageLength(erased.data(), 0x60000), 0u);
    // Too short to hold any candidate; nothing is read.
    EXPECT_EQ(findImageLength(region.data(), 20), 0u);
    EXPECT_EQ(findImageLength(nullptr, 0x60000), 0u);
}

// An image of exactly length bytes for the region (option ROMs carry their signature), with
// no tag texts, so that any length from 21 bytes up can be made.
Bytes imageOfLength(uint32_t region, const char* tag, uint32_t length) {
    // The 20 bytes are the fixed tag block and the trailer. A length below 21 must not be passed:
    // 20 would leave no first byte to set, and less would wrap around to a huge size.
    Bytes body(length - 20);
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    // Region 3 is the option ROM, which needs its 55 AA signature; firmware gets two bytes that
    // cannot be taken for it.
    body[0] = region == 3 ? 0x55 : 0x00;
    // At the minimum length of 21 the body is a single byte, so there is no second one to set.
    if (body.size() > 1) {
        body[1] = region == 3 ? 0xAA : 0x01;
    }
    return buildImage(body, tag, "");
}

// The length search and the image check follow one rule: over erased padding the search finds
// exactly the length the check accepts, whatever it is, and nothing where the check refuses.
TEST(FirmwareImage, FindImageLengthFindsEveryLengthTheCheckAccepts) {
    struct Case {
        const char* what;
        BoardRegion region;
        Bytes blob;
    };
    Bytes corrupt = imageOfLength(2, "T0", 0x1001);
    // A single flipped bit in the body leaves the tag block valid, so only the body CRC can reveal
    // it.
    corrupt[100] ^= 0x01;
    Bytes oneByteTagBlockCrc = imageOfLength(3, "TX", 0x7FFF3);
    // Eight bytes from the end is the first byte of the trailer, the low byte of the tag block's
    // CRC.
    oneByteTagBlockCrc[oneByteTagBlockCrc.size() - 8] ^= 0x80;
    Bytes noTrailer(0x3000);
    for (size_t i = 0; i < noTrailer.size(); ++i) {
        noTrailer[i] = static_cast<uint8_t>(i * 13);
    }
    // The lengths sit at the edges: 21 is the smallest, 0x60000 - 1 leaves one byte of padding,
    // and a full region leaves none, so the search must also try the very end of the region. Odd
    // lengths show that an image need not end on a multiple of 4.
    const Case cases[] = {
        {"the worked example", BoardRegion::McuFirmware, kExampleImage},
        {"shortest possible", BoardRegion::McuFirmware, imageOfLength(2, "T0", 21)},
        {"multiple of 4", BoardRegion::McuFirmware, imageOfLength(2, "T0", 0x1000)},
        {"odd length", BoardRegion::McuFirmware, imageOfLength(2, "T0M", 0x2F001)},
        {"two below the old margin", BoardRegion::McuFirmware,
         imageOfLength(2, "T1", 0x60000 - 22)},
        {"inside the old margin", BoardRegion::McuFirmware, imageOfLength(2, "T1", 0x60000 - 20)},
        {"one byte short of the region", BoardRegion::McuFirmware,
         imageOfLength(2, "T1P", 0x60000 - 1)},
        {"the whole firmware region", BoardRegion::McuFirmware, imageOfLength(2, "TX", 0x60000)},
        {"option ROM of odd length", BoardRegion::OptionRom, imageOfLength(3, "T0", 0x40003)},
        {"the whole option ROM region", BoardRegion::OptionRom, imageOfLength(3, "TX", 0x80000)},
        {"another model's image", BoardRegion::McuFirmware, imageOfLength(2, "T1P", 0x5555)},
        {"corrupt body", BoardRegion::McuFirmware, corrupt},
        {"corrupt tag block CRC", BoardRegion::OptionRom, oneByteTagBlockCrc},
        {"foreign bytes without trailer", BoardRegion::McuFirmware, noTrailer},
        {"unknown variant tag", BoardRegion::McuFirmware, imageOfLength(2, "Q9", 0x801)},
    };
    // Indexed by region number. The table above uses only regions 2 and 3, so the first two
    // entries are placeholders.
    const uint32_t regionSizes[] = {0, 0, 0x60000, 0x80000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t length = static_cast<uint32_t>(c.blob.size());
        const uint32_t regionLength = regionSizes[firmware::regionNumber(c.region)];
        Bytes region(regionLength, 0xFF);
        std::copy(c.blob.begin(), c.blob.end(), region.begin());
        // The search is given no model, so the check must accept any model for the two answers to
        // be comparable.
        const BlobResult check = validateRegionBlob(c.region, c.blob.data(), length, kAnyModel);
        const uint32_t found = findImageLength(region.data(), regionLength);
        // The expected outcome is taken from the check and not written in the table, so both
        // directions are covered: an accepted image must be found at its exact length, and a
        // refused one must not be found at all.
        if (check == BlobResult::Ok) {
            EXPECT_EQ(found, length);
            EXPECT_EQ(validateRegionBlob(c.region, region.data(), found, kAnyModel),
                      BlobResult::Ok);
        } else {
            EXPECT_EQ(found, 0u) << "check gave " << check;
        }
    }
    // The cases cover both outcomes.
    EXPECT_EQ(validateRegionBlob(BoardRegion::McuFirmware, corrupt.data(), 0x1001, kAnyModel),
              BlobResult::DataCrcMismatch);
    Bytes whole = imageOfLength(2, "TX", 0x60000);
    EXPECT_EQ(validateRegionBlob(BoardRegion::McuFirmware, whole.data(), 0x60000, 0),
              BlobResult::Ok);
}

// A tag block that starts at the image's first byte leaves no body: both refuse it.
TEST(FirmwareImage, TagBlockAtTheStartIsRefusedByBoth) {
    // With an empty body only the 12 fixed bytes and the trailer remain, one byte short of the
    // smallest image.
    Bytes image = buildImage({}, "TX", "");
    ASSERT_EQ(image.size(), 20u);
    EXPECT_EQ(validateFirmwareImage(BoardRegion::McuFirmware, image.data(), 20, kAnyModel),
              BlobResult::BadImageLength);
    Bytes region(0x1000, 0xFF);
    std::copy(image.begin(), image.end(), region.begin());
    EXPECT_EQ(findImageLength(region.data(), 0x1000), 0u);
}

TEST(FirmwareImage, FindImageLengthSkipsAnImpossibleTagBlock) {
    // A trailer whose tag block length (4) is below the tag block's fixed fields.
    Bytes region(64, 0);
    // The block starts at 12, its CRC is at 16 and its length at 20, so a candidate would end at
    // 24. The CRC is made correct on purpose, which leaves the length as the only reason to refuse
    // it.
    std::memcpy(region.data() + 12, "TX\0\0", 4);
    putLittleEndian(region, 16, boardCrc32(region.data() + 12, 4));
    putLittleEndian(region, 20, 4);
    EXPECT_EQ(findImageLength(region.data(), static_cast<uint32_t>(region.size())), 0u);
}

// The search skips ahead to bytes that can end an image; stretches of zeros, where every
// byte can, are walked through without losing a candidate.
TEST(FirmwareImage, FindImageLengthThroughZeroFilledStretches) {
    Bytes body(0x3000, 0);
    // The CRC starts at zero, so a body of zeros alone would have CRC 0. This byte gives the image
    // a body CRC that differs from the zeros around it.
    body[0x1800] = 0x5A;
    const Bytes image = buildImage(body, "T0", std::string(3, '\0'));
    for (uint8_t padding : {uint8_t{0x00}, uint8_t{0xFF}}) {
        SCOPED_TRACE(static_cast<int>(padding));
        Bytes region(0x60000, padding);
        std::copy(image.begin(), image.end(), region.begin());
        EXPECT_EQ(findImageLength(region.data(), 0x60000), image.size());
    }
    // Zeros alone can look like a trailer whose CRC matches an empty tag block, because the CRC of
    // no bytes is 0. The length 0 has to rule out each such place.
    EXPECT_EQ(findImageLength(Bytes(0x60000, 0).data(), 0x60000), 0u);
}

// Beyond 16 MiB an image may end in a non-zero byte (a tag block of 2^24 bytes or more):
// the search still finds it there.
TEST(FirmwareImage, FindImageLengthWithATagBlockOfSixteenMebibytes) {
    // The tag block is 2^24 + 12 bytes long, 0x0100000C, stored as 0C 00 00 01, so the image ends
    // in 01.
    const Bytes image = buildImage({0x01, 0x02, 0x03}, "T0", std::string(1u << 24, 'x'));
    // Confirms that the image really has the property under test before the slower checks run.
    ASSERT_NE(image.back(), 0);
    const uint32_t length = static_cast<uint32_t>(image.size());
    ASSERT_EQ(validateFirmwareImage(BoardRegion::McuFirmware, image.data(), length, 0),
              BlobResult::Ok);
    Bytes region = image;
    region.resize(image.size() + 64, 0xFF);
    EXPECT_EQ(findImageLength(region.data(), static_cast<uint32_t>(region.size())), length);
    // One byte less cuts off the end of the trailer, so the image no longer fits and nothing may
    // be found.
    EXPECT_EQ(findImageLength(region.data(), length - 1), 0u);
}

TEST(RegionBlob, SizeRules) {
    // One byte larger than a flash image and all zeros, so a single buffer serves each row and
    // only the region and the length vary.
    Bytes big(0x100001, 0x00);
    struct Case {
        BoardRegion region;
        uint32_t length;
        BlobResult expected;
    };
    // The 100-byte HwInfoBlock row passes the size check and fails on its content, which shows
    // that the size is judged first and that this block has a range of sizes. CuInfoBlock is
    // refused one byte to either side of 8192. The two extended regions accept these zeros without
    // a content check.
    const Case cases[] = {
        {BoardRegion::CuInfoBlock, 8191, BlobResult::SizeNotAllowed},
        {BoardRegion::CuInfoBlock, 8193, BlobResult::SizeNotAllowed},
        {BoardRegion::HwInfoBlock, 100, BlobResult::BadMagic},
        {BoardRegion::HwInfoBlock, 31, BlobResult::SizeNotAllowed},
        {BoardRegion::HwInfoBlock, 4097, BlobResult::SizeNotAllowed},
        {BoardRegion::McuFirmware, 0x60001, BlobResult::SizeNotAllowed},
        {BoardRegion::OptionRom, 0x80001, BlobResult::SizeNotAllowed},
        {BoardRegion::FlashImage, 0xFFFFF, BlobResult::SizeNotAllowed},
        {BoardRegion::ExtendedArea, 3, BlobResult::Ok},
        {BoardRegion::ExtendedHead, 0x100001, BlobResult::Ok},
        {static_cast<BoardRegion>(7), 16, BlobResult::UnknownRegionOrNoVersion},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validateRegionBlob(c.region, big.data(), c.length, kAnyModel), c.expected)
            << firmware::regionNumber(c.region) << " " << c.length;
    }
}

TEST(RegionBlob, ErasedBlobs) {
    Bytes erased(0x100000, 0xFF);
    // Number 7 is refused as unknown in the size test, yet here it reports an erased blob, so the
    // check for erased data comes before the one for the region.
    for (uint32_t region = 0; region <= 7; ++region) {
        uint32_t length = region == 4 ? 0x100000 : (region <= 1 ? 8192 : 1024);
        EXPECT_EQ(validateRegionBlob(static_cast<BoardRegion>(region), erased.data(), length, 0),
                  BlobResult::ErasedBlob)
            << region;
    }
    // An empty blob has no byte other than 0xFF, so it counts as erased and not as a wrong size.
    EXPECT_EQ(validateRegionBlob(BoardRegion::McuFirmware, erased.data(), 0, 0),
              BlobResult::ErasedBlob);
}

TEST(RegionBlob, DispatchesToTheImageAndBlockChecks) {
    Bytes image = kExampleImage;
    EXPECT_EQ(validateRegionBlob(BoardRegion::McuFirmware, image.data(), 24, 0), BlobResult::Ok);
    EXPECT_EQ(validateRegionBlob(BoardRegion::McuFirmware, image.data(), 24, 2),
              BlobResult::WrongModel);
    Bytes block(8192, 0);
    ASSERT_EQ(formatBoardInfoBlock(BoardRegion::CuInfoBlock, block.data(), 8192), EntryResult::Ok);
    EXPECT_EQ(validateRegionBlob(BoardRegion::CuInfoBlock, block.data(), 8192, 0), BlobResult::Ok);
    // The first byte is part of the block's magic, so changing it is enough for the block to be
    // refused.
    block[0] = 'h';
    EXPECT_EQ(validateRegionBlob(BoardRegion::CuInfoBlock, block.data(), 8192, 0),
              BlobResult::BadMagic);
}

TEST(RegionBlob, FlashImages) {
    Bytes flash(0x100000, 0xFF);
    EXPECT_EQ(validateRegionBlob(BoardRegion::FlashImage, flash.data(), 0x100000, 0),
              BlobResult::ErasedBlob);

    // Only a valid block 0: block 1 is erased and no image is found.
    Bytes block0(8192, 0);
    ASSERT_EQ(formatBoardInfoBlock(BoardRegion::CuInfoBlock, block0.data(), 8192), EntryResult::Ok);
    // Block 0 lies at 0x7B000 in the flash image and block 1 at 0x7E000. The erased parts are
    // passed over, so one valid part is enough for the whole to be accepted.
    std::copy(block0.begin(), block0.end(), flash.begin() + 0x7B000);
    EXPECT_EQ(validateRegionBlob(BoardRegion::FlashImage, flash.data(), 0x100000, 0),
              BlobResult::Ok);

    // A firmware image for another model.
    Bytes withImage = flash;
    // The image goes to the start of the flash with erased bytes behind it, so its length has to
    // be searched for before its tag can be compared with the model. Row 0 fits tag T0 and row 2
    // does not.
    std::copy(kExampleImage.begin(), kExampleImage.end(), withImage.begin());
    EXPECT_EQ(validateRegionBlob(BoardRegion::FlashImage, withImage.data(), 0x100000, 0),
              BlobResult::Ok);
    EXPECT_EQ(validateRegionBlob(BoardRegion::FlashImage, withImage.data(), 0x100000, 2),
              BlobResult::WrongModel);

    // A broken block 1 fails the whole flash image.
    Bytes badBlock1 = flash;
    // Reuses the formatted block 0 as block 1, which the check accepts in either place.
    std::copy(block0.begin(), block0.end(), badBlock1.begin() + 0x7E000);
    badBlock1[0x7E000 + 40] = 1;  // outside the empty entry table: still valid
    EXPECT_EQ(validateRegionBlob(BoardRegion::FlashImage, badBlock1.data(), 0x100000, 0),
              BlobResult::Ok);
    // The earlier change at offset 40 is still there but was just shown to be harmless, so this
    // byte alone causes the failure. Block 0 is still valid, yet it does not save the flash image.
    badBlock1[0x7E000 + 4101] = 1;  // inside the data header
    EXPECT_EQ(validateRegionBlob(BoardRegion::FlashImage, badBlock1.data(), 0x100000, 0),
              BlobResult::DataHeaderCrcMismatch);
}

}  // namespace
}  // namespace rudovad
