// Flash blobs and images held in memory: checking, versions, placing, assembling, splitting,
// and offline editing of board information blocks.
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "board/board_info_block.h"
#include "board/board_info_json.h"
#include "board/byte_fields.h"
#include "board/firmware_image.h"
#include "common/bounded.h"
#include "common/firmware_contract.h"
#include "common/json.h"
#include "common/result_codes.h"
#include "maintenance/maintenance.h"

namespace rudovad::maintenance {

namespace {

using firmware::flashOffsetOfRegion;
using firmware::isImageRegion;
using firmware::isInfoBlockRegion;
using firmware::isKnownRegion;
using firmware::sizeOfRegion;

constexpr uint32_t kFlashImageSize = sizeOfRegion(BoardRegion::FlashImage);
constexpr uint32_t kBlockSize = kBoardInfoBlockSize;
constexpr char kFirmwareVersionTag[] = "mcufw_v";
// The subtraction drops the terminating zero, which leaves 7. Comparing that zero too would fail,
// because the version text follows the tag directly.
constexpr uint32_t kFirmwareVersionTagLength = sizeof kFirmwareVersionTag - 1;

// Looks for the version tag in a tag block near the end of the image and copies out the text
// behind it. The last 4 bytes give the block's length, and the block ends 8 bytes before the end
// of the data. The caller must have validated the image, since the arithmetic counts on more than
// 8 bytes.
BlobResult firmwareVersionText(const uint8_t* data, uint32_t length, char* out, uint32_t outSize) {
    if (outSize < 32) {
        return BlobResult::SizeNotAllowed;
    }
    uint32_t tagBlockLength = littleEndianValue(data + length - 4, 4);
    // The lower bound keeps tagBlockLength - 21 in the loop from being 0 or wrapping round; the
    // upper one keeps tagStart above 0. With a length of 1000 and a block of 100, tagStart is 892
    // and the texts begin at 904.
    if (tagBlockLength >= length - 8 || tagBlockLength <= 21) {
        return BlobResult::NoVersionTag;
    }
    uint32_t tagStart = length - 8 - tagBlockLength;
    const uint8_t* texts = data + tagStart + 12;
    // The loop stops early enough for the 7-byte compare to stay within the block: for a block of
    // 100 the last position is 78, so the compare ends at 12 + 78 + 7 = 97.
    for (uint32_t position = 0; position < tagBlockLength - 21; ++position) {
        if (std::memcmp(texts + position, kFirmwareVersionTag, kFirmwareVersionTagLength) != 0) {
            continue;
        }
        const uint8_t* version = texts + position + kFirmwareVersionTagLength;
        // A version text without a terminating zero ends with the data instead of being read
        // beyond it.
        size_t room = static_cast<size_t>(data + length - version);
        std::string text(reinterpret_cast<const char*>(version),
                         strnlen(reinterpret_cast<const char*>(version), room));
        formatText(out, outSize, "%s", text.c_str());
        return BlobResult::Ok;
    }
    return BlobResult::NoVersionTag;
}

// An empty text passes; infoBlockFromJson checks the number of digits separately.
bool isHexDigits(const std::string& text) {
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// A numeric member as an unsigned 32-bit number. A member of another kind raises the JSON
// library's type error. A floating-point value below 0 or beyond 32 bits has no such number
// (converting it would be undefined) and gives nullopt.
std::optional<uint32_t> memberNumber(const OrderedJson& member) {
    if (member.is_number_float()) {
        double value = member.get<double>();
        // The negated form also refuses NaN, for which both comparisons are false.
        if (!(value >= 0.0 && value <= 4294967295.0)) {
            return std::nullopt;
        }
        // The fraction is cut off, so 3.9 gives 3.
        return static_cast<uint32_t>(value);
    }
    return member.get<uint32_t>();
}

// Expects characters that isHexDigits has accepted, since others are not detected here. Letters of
// either case work: '4' and 'f' give 4 << 4 | 15, which is 79.
uint8_t hexPairValue(char high, char low) {
    auto nibble = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') {
            return static_cast<uint8_t>(c - '0');
        }
        return static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    };
    return static_cast<uint8_t>(nibble(high) << 4 | nibble(low));
}

}  // namespace

BlobResult validateBlob(BoardRegion region, const uint8_t* data, uint32_t length) {
    return validateRegionBlob(region, data, length, kAnyModel);
}

// Tries the regions in the listed order and takes the first whose check accepts the data, so the
// order decides if more than one would. If none does, region keeps the caller's value.
BlobResult detectBlobType(const uint8_t* data, uint32_t length, BoardRegion& region) {
    constexpr BoardRegion kDetectable[] = {BoardRegion::CuInfoBlock, BoardRegion::HwInfoBlock,
                                           BoardRegion::McuFirmware, BoardRegion::OptionRom,
                                           BoardRegion::FlashImage};
    for (BoardRegion candidate : kDetectable) {
        if (validateBlob(candidate, data, length) == BlobResult::Ok) {
            region = candidate;
            return BlobResult::Ok;
        }
    }
    return BlobResult::NoRegionAccepts;
}

// Validates first, because the cases below read at fixed offsets and rely on the region's check
// for the data behind them. A region without a case gives UnknownRegionOrNoVersion even when its
// blob is valid.
BlobResult blobVersion(BoardRegion region, const uint8_t* data, uint32_t length, char* out,
                       uint32_t outSize) {
    BlobResult result = validateBlob(region, data, length);
    if (result != BlobResult::Ok) {
        return result;
    }
    switch (region) {
        case BoardRegion::CuInfoBlock:
            formatText(out, outSize, "%d", static_cast<int>(bigEndianValue(data + 4104, 2)));
            return BlobResult::Ok;
        case BoardRegion::HwInfoBlock: {
            // The short form holds its version at offset 4 and the full block at 4100, 4096 bytes
            // further on, so the length decides where to read.
            bool shortForm = length >= kShortBlockMinSize && length <= kShortBlockMaxSize;
            uint32_t version = bigEndianValue(data + (shortForm ? 4 : 4100), 2);
            formatText(out, outSize, "%d", static_cast<int>(version));
            return BlobResult::Ok;
        }
        case BoardRegion::McuFirmware:
            return firmwareVersionText(data, length, out, outSize);
        case BoardRegion::OptionRom: {
            // The longest text is "31.63.31", 8 characters and a terminating zero, so 10 bytes
            // hold any version.
            if (outSize < 10) {
                return BlobResult::SizeNotAllowed;
            }
            // The option ROM's version word (little-endian at 46): 5 bits major, 6 minor, 5 patch.
            if (length < 48) {
                return BlobResult::BadImageLength;
            }
            // For example, 0x1234 gives 0x1234 >> 11 = 2, then 145 & 63 = 17, then 20, printed as
            // 2.17.20.
            uint32_t v = littleEndianValue(data + 46, 2);
            formatText(out, outSize, "%d.%d.%d", static_cast<int>(v >> 11),
                       static_cast<int>((v >> 5) & 63), static_cast<int>(v & 31));
            return BlobResult::Ok;
        }
        default:
            return BlobResult::UnknownRegionOrNoVersion;
    }
}

// Writes one checked blob at its region's offset in an image the caller holds. The checks come
// before the first write, so a refused blob leaves the image as it was.
BlobResult placeBlobInImage(BoardRegion region, uint8_t* image, uint32_t imageSize,
                            const uint8_t* blob, uint32_t blobLength) {
    // A region number beyond the region tables has no size to check against.
    if (!isKnownRegion(region)) {
        return BlobResult::UnknownRegionOrNoVersion;
    }
    if (imageSize != kFlashImageSize || image == nullptr || blob == nullptr ||
        blobLength > sizeOfRegion(region)) {
        return BlobResult::TooSmall;
    }
    if (!isInfoBlockRegion(region) && !isImageRegion(region)) {
        return BlobResult::BadImageLength;
    }
    uint8_t* room = image + flashOffsetOfRegion(region);
    if (isInfoBlockRegion(region)) {
        // An info block must fill its room exactly, so no old bytes can remain and the room needs
        // no filling, unlike that of the images below.
        if (blobLength != kBlockSize ||
            validateBoardInfoBlock(region, blob, kBlockSize, kAnyModel) != BlobResult::Ok) {
            return BlobResult::BadImageLength;
        }
        boundedCopy(room, kBlockSize, blob, kBlockSize);
        return BlobResult::Ok;
    }
    if (validateFirmwareImage(region, blob, blobLength, kAnyModel) != BlobResult::Ok) {
        return BlobResult::BadImageLength;
    }
    // A firmware or option ROM blob may be shorter than its region. Filling with 0xFF, the state
    // of erased flash, removes the tail of a longer image placed earlier.
    boundedFill(room, sizeOfRegion(region), 0xFF);
    boundedCopy(room, sizeOfRegion(region), blob, blobLength);
    return BlobResult::Ok;
}

// Builds a whole image from up to four parts. A part that is null or fails its check is left out
// and its region stays 0xFF, yet the result is Ok: that says the image was built, not that each
// part went in.
BlobResult assembleFlashImage(uint8_t* image, uint32_t imageSize, const uint8_t* cuBlock,
                              const uint8_t* hwBlock, const uint8_t* firmware,
                              uint32_t firmwareLength, const uint8_t* optionRom,
                              uint32_t optionRomLength) {
    if (image == nullptr || imageSize != kFlashImageSize) {
        return BlobResult::TooSmall;
    }
    boundedFill(image, imageSize, 0xFF);
    struct Part {
        BoardRegion region;
        const uint8_t* data;
        uint32_t length;
    };
    // The caller passes no length for the blocks, so a pointer that is not null must lead to
    // kBlockSize readable bytes.
    const Part blocks[] = {{BoardRegion::CuInfoBlock, cuBlock, kBlockSize},
                           {BoardRegion::HwInfoBlock, hwBlock, kBlockSize}};
    for (const Part& part : blocks) {
        if (part.data != nullptr && validateBoardInfoBlock(part.region, part.data, kBlockSize,
                                                           kAnyModel) == BlobResult::Ok) {
            boundedCopy(image + flashOffsetOfRegion(part.region), kBlockSize, part.data,
                        kBlockSize);
        }
    }
    const Part images[] = {{BoardRegion::McuFirmware, firmware, firmwareLength},
                           {BoardRegion::OptionRom, optionRom, optionRomLength}};
    for (const Part& part : images) {
        // The length is compared with the region first, so the copy cannot run on into whatever
        // follows the region.
        if (part.data != nullptr && part.length <= sizeOfRegion(part.region) &&
            validateFirmwareImage(part.region, part.data, part.length, kAnyModel) ==
                BlobResult::Ok) {
            boundedCopy(image + flashOffsetOfRegion(part.region), sizeOfRegion(part.region),
                        part.data, part.length);
        }
    }
    return BlobResult::Ok;
}

// Copies the parts out without validating them; a caller that needs valid parts has to check them
// itself. Each output buffer must have the full size of its region, because that size is given as
// the room for the copy. Info blocks are copied whole, the two images only as far as
// findImageLength measures them.
BlobResult splitFlashImage(const uint8_t* image, uint32_t imageSize, uint8_t* cuOut, uint8_t* hwOut,
                           uint8_t* firmwareOut, uint32_t& firmwareLength, uint8_t* optionRomOut,
                           uint32_t& optionRomLength) {
    if (image == nullptr || imageSize != kFlashImageSize) {
        return BlobResult::BadFlashImageSize;
    }
    const uint32_t firmwareRoom = sizeOfRegion(BoardRegion::McuFirmware);
    const uint8_t* firmware = image + flashOffsetOfRegion(BoardRegion::McuFirmware);
    firmwareLength = findImageLength(firmware, firmwareRoom);
    boundedCopy(firmwareOut, firmwareRoom, firmware, firmwareLength);
    boundedCopy(cuOut, kBlockSize, image + flashOffsetOfRegion(BoardRegion::CuInfoBlock),
                kBlockSize);
    boundedCopy(hwOut, kBlockSize, image + flashOffsetOfRegion(BoardRegion::HwInfoBlock),
                kBlockSize);
    const uint32_t optionRomRoom = sizeOfRegion(BoardRegion::OptionRom);
    const uint8_t* optionRom = image + flashOffsetOfRegion(BoardRegion::OptionRom);
    optionRomLength = findImageLength(optionRom, optionRomRoom);
    boundedCopy(optionRomOut, optionRomRoom, optionRom, optionRomLength);
    return BlobResult::Ok;
}

// Gives the address of a region inside an image in memory and the length of its content. An
// unknown region or a wrong image size gives 0 and leaves regionAddress unchanged.
uint32_t locateRegionInImage(BoardRegion region, uint64_t imageAddress, uint32_t imageSize,
                             uint64_t& regionAddress) {
    if (!isKnownRegion(region) || imageSize != kFlashImageSize) {
        return 0;
    }
    regionAddress = imageAddress + flashOffsetOfRegion(region);
    // Measuring reads through the address, so for these regions imageAddress must belong to an
    // image readable in this process. For other known regions nothing is read, and a constant
    // stands in for the length.
    if (isImageRegion(region)) {
        return findImageLength(reinterpret_cast<const uint8_t*>(regionAddress),
                               sizeOfRegion(region));
    }
    return kUnmeasuredContentLength;
}

EntryResult formatInfoBlock(BoardRegion region, uint8_t* block, uint32_t length) {
    if (!isKnownRegion(region) || length != sizeOfRegion(region)) {
        return EntryResult::Ok;
    }
    return formatBoardInfoBlock(region, block, length);
}

// The block must hold sizeOfRegion(region) bytes and already pass its region's check. With a
// result other than Ok it keeps its old content, even if some entries went into the copy.
EntryResult addInfoEntries(BoardRegion region, uint8_t* block, BoardInfoEntry* entries,
                           uint32_t count) {
    if (!isInfoBlockRegion(region)) {
        return EntryResult::BadSelector;
    }
    if (BlobResult check = validateRegionBlob(region, block, sizeOfRegion(region), kAnyModel);
        check != BlobResult::Ok) {
        return resultAs<EntryResult>(check);
    }
    // The entries go into a copy; the block takes it only when the copy passes the check a
    // block is read with, so no invalid block leaves this function.
    std::vector<uint8_t> changed(block, block + sizeOfRegion(region));
    if (EntryResult stored = storeBoardInfoEntries(region, changed.data(), entries, count);
        stored != EntryResult::Ok) {
        return stored;
    }
    if (BlobResult check =
            validateRegionBlob(region, changed.data(), sizeOfRegion(region), kAnyModel);
        check != BlobResult::Ok) {
        return resultAs<EntryResult>(check);
    }
    boundedCopy(block, sizeOfRegion(region), changed.data(), sizeOfRegion(region));
    return EntryResult::Ok;
}

BlobResult infoBlockToJson(BoardRegion region, const uint8_t* block, char* out, uint32_t outSize) {
    if (!isInfoBlockRegion(region)) {
        return BlobResult::BadSelector;
    }
    // Clearing first means that a failed check or a buffer too small for the text does not leave
    // an old text behind.
    boundedFill(out, outSize, 0);
    if (BlobResult check = validateRegionBlob(region, block, sizeOfRegion(region), kAnyModel);
        check != BlobResult::Ok) {
        return check;
    }
    std::string text = dumpJson(boardInfoBlockToJson(block), -1);
    // The terminating zero needs a byte too: a text of 100 characters takes an outSize of at least
    // 101.
    if (out == nullptr || outSize <= text.size()) {
        return BlobResult::TooSmall;
    }
    boundedCopy(out, outSize, text.c_str(), text.size() + 1);
    return BlobResult::Ok;
}

// Replaces the block with one built from JSON elements. What the block held before is lost even on
// failure. Elements go in one at a time, so if the third is refused, the block keeps the first
// two.
JsonImportResult infoBlockFromJson(BoardRegion region, const char* json, uint8_t* block,
                                   uint32_t blockSize) {
    boundedFill(block, blockSize, 0);
    if (EntryResult made = formatInfoBlock(region, block, blockSize); made != EntryResult::Ok) {
        return resultAs<JsonImportResult>(made);
    }
    // Malformed text makes the parser throw, and so does a missing or wrongly typed member below.
    // Callers must expect exceptions as well as result codes.
    OrderedJson elements = OrderedJson::parse(json == nullptr ? "" : json, nullptr, true, false);
    for (const OrderedJson& element : elements) {
        std::string key = element.at("key").get<std::string>();
        std::optional<uint32_t> type = memberNumber(element.at("type"));
        std::optional<uint32_t> length = memberNumber(element.at("len"));
        // The value is written as two hex digits per byte, so a len of 3 needs exactly 6
        // characters, such as 0a1b2c. The test below settles this before any pair is decoded.
        std::string value = element.at("value").get<std::string>();
        // The length field is one byte: 256 cannot be stored, though the text form allows it.
        if (!type || !length || *length > kBoardInfoMaxValueLength ||
            value.size() != 2u * *length || !isHexDigits(value)) {
            return JsonImportResult::BadImportValue;
        }
        // The array has room for the largest length accepted above, so the loop stays in bounds.
        uint8_t bytes[kBoardInfoMaxValueLength + 1] = {};
        for (uint32_t i = 0; i < *length; ++i) {
            bytes[i] = hexPairValue(value[2 * i], value[2 * i + 1]);
        }
        BoardInfoEntry entry{key.c_str(), *type, bytes, *length, false};
        // The whole block is checked before and after each entry, so the freshly formatted block
        // must itself pass the region's check.
        if (EntryResult added = addInfoEntries(region, block, &entry, 1);
            added != EntryResult::Ok) {
            return resultAs<JsonImportResult>(added);
        }
    }
    return JsonImportResult::Ok;
}

}  // namespace rudovad::maintenance
