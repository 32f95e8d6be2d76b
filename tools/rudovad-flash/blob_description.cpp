/*
 * Tells whether a blob is one its region accepts, and puts that into words for a person. readBlob
 * asks the region's own check first and, when a whole-region blob of an image region is refused,
 * tries the image at its start. describeBlob only turns that reading into text.
 */
#include "blob_description.h"

#include <algorithm>

#include "board/firmware_image.h"
#include "board_steps.h"
#include "common/firmware_contract.h"
#include "maintenance/maintenance.h"
#include "output.h"

namespace rudovad::flashtool {

namespace {

constexpr uint8_t kErased = 0xFF;

// True also when start is the blob's end, as no byte is left to differ; start must not lie beyond
// it.
bool erasedFrom(const std::vector<uint8_t>& blob, size_t start) {
    return std::all_of(blob.begin() + static_cast<std::ptrdiff_t>(start), blob.end(),
                       [](uint8_t byte) { return byte == kErased; });
}

}  // namespace

uint32_t findImageLengthIn(const uint8_t* data, uint32_t regionLength) {
    return findImageLength(data, regionLength);
}

BlobReading readBlob(BoardRegion region, const std::vector<uint8_t>& blob) {
    const auto size = static_cast<uint32_t>(blob.size());
    BlobReading reading;
    reading.code = maintenance::validateBlob(region, blob.data(), size);
    if (reading.code == BlobResult::Ok || !firmware::isImageRegion(region) ||
        size != firmware::sizeOfRegion(region)) {
        return reading;
    }
    // The image must pass the same check by itself, cut to its own length, before the refusal
    // already in reading.code is replaced by Ok.
    const uint32_t length = findImageLength(blob.data(), size);
    if (length == 0 || !erasedFrom(blob, length) ||
        maintenance::validateBlob(region, blob.data(), length) != BlobResult::Ok) {
        return reading;
    }
    reading.code = BlobResult::Ok;
    reading.imageLength = length;
    reading.padded = true;
    return reading;
}

std::string describeBlob(BoardRegion region, const std::vector<uint8_t>& blob) {
    const BlobReading reading = readBlob(region, blob);
    if (reading.padded) {
        return "image of " + hexNumber(reading.imageLength) +
               " bytes, erased to the end of the region";
    }
    const std::string bytes = std::to_string(blob.size()) + " bytes";
    if (reading.code == BlobResult::Ok) {
        return bytes + ", valid";
    }
    // The test for an empty blob is needed because erasedFrom would call it erased.
    if (!blob.empty() && erasedFrom(blob, 0)) {
        return bytes + ", erased (every byte 0xff)";
    }
    return bytes + " the region's check refuses (code " + std::to_string(numberOf(reading.code)) +
           ", " + meaningOf(reading.code) + ")";
}

}  // namespace rudovad::flashtool
