// What a blob in a file is, as check and restore tell it. A whole-region read of an image
// region (the tool's own read and backups) is the region's image followed by erased flash: it is
// recognised as that image with its padding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "options.h"

namespace rudovad::flashtool {

struct BlobReading {
    BlobResult code = BlobResult::Ok;  // the region's check
    uint32_t imageLength = 0;          // for a padded image: the image's own length
    bool padded = false;               // an image followed by erased bytes to the end of the region
};

// The region's check of blob; for an image region whose check refuses a whole-region blob,
// the image at its start when every byte after it is erased.
BlobReading readBlob(BoardRegion region, const std::vector<uint8_t>& blob);

// "image of 0x3a001 bytes, erased to the end of the region", "8192 bytes, valid", "erased
// (every byte 0xff)" or "8192 bytes the region's check refuses (code 29, ...)".
std::string describeBlob(BoardRegion region, const std::vector<uint8_t>& blob);

// The length of the first valid image at the start of data over regionLength bytes, or 0.
uint32_t findImageLengthIn(const uint8_t* data, uint32_t regionLength);

}  // namespace rudovad::flashtool
