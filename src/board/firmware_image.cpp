#include "board/firmware_image.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "board/board_info_block.h"
#include "board/byte_fields.h"
#include "board/crc.h"
#include "common/firmware_contract.h"
#include "common/result_codes.h"
#include "common/vendor_tables.h"

namespace rudovad {

namespace {

using firmware::BoardRegion;

constexpr uint32_t kTrailerSize = 8;
constexpr uint32_t kTagFieldSize = 4;
constexpr uint32_t kBodyCrcInTag = 4;
constexpr uint32_t kBodyLengthInTag = 8;
constexpr uint32_t kTagBlockFixedSize = 12;
constexpr uint8_t kRomSignature[2] = {0x55, 0xAA};

bool tagTextEquals(const uint8_t* tag, const char* field) {
    return std::strncmp(reinterpret_cast<const char*>(tag), field, kTagFieldSize) == 0;
}

// The universal tag suits every model; a model's own tag suits that model, or any model row.
bool tagAcceptable(const uint8_t* tag, ExpectedModel modelRow) {
    if (tagTextEquals(tag, vendorTable[0].universalImageTag.data())) {
        return true;
    }
    if (!modelRow) {
        return std::any_of(kModels.begin(), kModels.end(), [tag](const ModelRow& model) {
            return tagTextEquals(tag, model.imageTag.data());
        });
    }
    return *modelRow < kModelCount && tagTextEquals(tag, kModels[*modelRow].imageTag.data());
}

bool isErased(const uint8_t* blob, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        if (blob[i] != 0xFF) {
            return false;
        }
    }
    return true;
}

bool sizeAllowed(const firmware::RegionRow& row, uint32_t length) {
    switch (row.sizeRule) {
        case firmware::SizeRule::Exact:
            return length == row.size;
        case firmware::SizeRule::ExactOrShortBlock:
            return length == row.size ||
                   (length >= kShortBlockMinSize && length <= kShortBlockMaxSize);
        case firmware::SizeRule::AtMost:
            return length <= row.size;
        case firmware::SizeRule::Any:
            return true;
    }
    return false;
}

// A value outside the enumeration passes here: the region check that follows refuses it.
BlobResult checkSize(BoardRegion region, uint32_t length) {
    if (!firmware::isKnownRegion(region)) {
        return BlobResult::Ok;
    }
    return sizeAllowed(firmware::regionRow(region), length) ? BlobResult::Ok
                                                            : BlobResult::SizeNotAllowed;
}

// Whether an image check still has to compute the image's two CRC-32 values, or the length
// search has already found them matching at this length.
enum class ImageCrcs { Compute, AlreadyMatched };

// CRC-32 of count bytes from offset matches expected; false also when they are not in span.
bool crc32Matches(ByteSpan span, size_t offset, size_t count, uint32_t expected) {
    return span.holds(offset, count) &&
           boardCrc32(span.data + offset, static_cast<int32_t>(count)) == expected;
}

// The rule an image's end must follow, shared by the image check and the length search: the
// trailer at the end of length bytes locates a tag block (holding its three fixed fields,
// after at least one body byte) whose variant tag suits modelRow and whose two CRC-32 values
// match. 0, 21 impossible tag block length (also length below 8), 23 tag, 29 a CRC (also a
// body that reaches beyond the image).
BlobResult checkImageTrailer(ByteSpan image, ExpectedModel modelRow,
                             ImageCrcs crcs = ImageCrcs::Compute) {
    uint32_t length = static_cast<uint32_t>(image.size);
    if (length < kTrailerSize) {
        return BlobResult::BadImageLength;
    }
    uint32_t tagBlockLength = 0;
    uint32_t tagBlockCrc = 0;
    readLittleEndian32(image, length - 4, tagBlockLength);
    readLittleEndian32(image, length - 8, tagBlockCrc);
    if (tagBlockLength >= length - kTrailerSize || tagBlockLength < kTagBlockFixedSize) {
        return BlobResult::BadImageLength;
    }
    uint32_t tagStart = length - kTrailerSize - tagBlockLength;
    if (!tagAcceptable(image.data + tagStart, modelRow)) {
        return BlobResult::WrongModel;
    }
    if (crcs == ImageCrcs::AlreadyMatched) {
        return BlobResult::Ok;
    }
    if (!crc32Matches(image, tagStart, tagBlockLength, tagBlockCrc)) {
        return BlobResult::DataCrcMismatch;
    }
    uint32_t bodyCrc = 0;
    uint32_t bodyLength = 0;
    readLittleEndian32(image, tagStart + kBodyCrcInTag, bodyCrc);
    readLittleEndian32(image, tagStart + kBodyLengthInTag, bodyLength);
    if (!crc32Matches(image, 0, bodyLength, bodyCrc)) {
        return BlobResult::DataCrcMismatch;
    }
    return BlobResult::Ok;
}

BlobResult checkFirmwareImage(BoardRegion region, ByteSpan image, ExpectedModel modelRow,
                              ImageCrcs crcs) {
    if (image.data == nullptr || image.size < kTrailerSize) {
        return BlobResult::BadImageLength;
    }
    bool hasRomSignature = image.data[0] == kRomSignature[0] && image.data[1] == kRomSignature[1];
    bool wantsRomSignature = region == BoardRegion::OptionRom;
    if (hasRomSignature != wantsRomSignature) {
        return BlobResult::BadSignature;
    }
    return checkImageTrailer(image, modelRow, crcs);
}

BlobResult checkRegionBlob(BoardRegion region, const uint8_t* blob, uint32_t length,
                           ExpectedModel modelRow, ImageCrcs crcs);

// The parts are checked in region order. Each image part's length comes from the length
// search, which has checked its CRCs there: the part's own check then looks at everything but
// them, so each image is CRC'd once.
BlobResult validateFlashImage(const uint8_t* blob, ExpectedModel modelRow) {
    const uint32_t imageAt = firmware::flashOffsetOfRegion(BoardRegion::FlashImage);
    for (const firmware::RegionRow& part : firmware::kRegions) {
        if (!firmware::isFlashImagePart(part)) {
            continue;
        }
        const bool imageSearch = part.kind == firmware::RegionKind::Image;
        const uint8_t* start = blob + (part.flashOffset - imageAt);
        uint32_t length = imageSearch ? findImageLength(start, part.size) : part.size;
        BlobResult result =
            checkRegionBlob(part.region, start, length, imageSearch ? modelRow : kAnyModel,
                            imageSearch ? ImageCrcs::AlreadyMatched : ImageCrcs::Compute);
        if (result != BlobResult::Ok && result != BlobResult::ErasedBlob) {
            return result;
        }
    }
    return BlobResult::Ok;
}

BlobResult checkRegionBlob(BoardRegion region, const uint8_t* blob, uint32_t length,
                           ExpectedModel modelRow, ImageCrcs crcs) {
    BlobResult size = checkSize(region, length);
    if (size != BlobResult::Ok) {
        return size;
    }
    if (blob == nullptr || length == 0 || isErased(blob, length)) {
        return BlobResult::ErasedBlob;
    }
    switch (region) {
        case BoardRegion::CuInfoBlock:
        case BoardRegion::HwInfoBlock:
            return validateBoardInfoBlock(region, blob, length, modelRow);
        case BoardRegion::McuFirmware:
        case BoardRegion::OptionRom:
            return checkFirmwareImage(region, ByteSpan{blob, length}, modelRow, crcs);
        case BoardRegion::FlashImage:
            return validateFlashImage(blob, modelRow);
        case BoardRegion::ExtendedArea:
        case BoardRegion::ExtendedHead:
            return BlobResult::Ok;
    }
    return BlobResult::UnknownRegionOrNoVersion;
}

}  // namespace

BlobResult validateRegionBlob(BoardRegion region, const uint8_t* blob, uint32_t length,
                              ExpectedModel modelRow) {
    return checkRegionBlob(region, blob, length, modelRow, ImageCrcs::Compute);
}

BlobResult validateFirmwareImage(BoardRegion region, const uint8_t* image, uint32_t length,
                                 ExpectedModel modelRow) {
    return checkFirmwareImage(region, ByteSpan{image, length}, modelRow, ImageCrcs::Compute);
}

namespace {

// The trailer's quick test: the tag block length in the last four of length bytes is one the
// image check can accept. Nearly every candidate fails here.
bool tagBlockLengthPossible(const uint8_t* data, uint32_t length) {
    const uint32_t tagBlockLength = littleEndianValue(data + length - 4, 4);
    return tagBlockLength >= kTagBlockFixedSize && tagBlockLength < length - kTrailerSize;
}

bool imageEndsAt(const uint8_t* data, uint32_t length) {
    return tagBlockLengthPossible(data, length) &&
           checkImageTrailer(ByteSpan{data, length}, kAnyModel) == BlobResult::Ok;
}

// Up to this length a possible tag block length is below 2^24, so the image's last byte (the
// length's top byte) is 0.
constexpr uint32_t kLastByteZeroUpTo = (1u << 24) + kTrailerSize;

}  // namespace

uint32_t findImageLength(const uint8_t* data, uint32_t regionLength) {
    if (data == nullptr || regionLength < kTrailerSize) {
        return 0;
    }
    // Every length the image check can accept is a candidate, up to the whole region. Where
    // only a zero last byte can end an image, memchr skips to the next zero; a run of zeros is
    // then walked byte by byte, so zero-filled stretches cost no more than a plain scan.
    const uint32_t zeroEnded = regionLength < kLastByteZeroUpTo ? regionLength : kLastByteZeroUpTo;
    uint32_t length = kTrailerSize;
    while (length <= zeroEnded) {
        const void* zero = std::memchr(data + length - 1, 0, zeroEnded - length + 1);
        if (zero == nullptr) {
            length = zeroEnded + 1;
            break;
        }
        length = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - data) + 1;
        for (; length <= zeroEnded && data[length - 1] == 0; ++length) {
            if (imageEndsAt(data, length)) {
                return length;
            }
        }
    }
    for (; length <= regionLength && length >= kTrailerSize; ++length) {
        if (imageEndsAt(data, length)) {
            return length;
        }
    }
    return 0;
}

}  // namespace rudovad
