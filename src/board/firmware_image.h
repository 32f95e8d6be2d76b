// Firmware images (the controller firmware of region 2, the expansion ROM of region 3) and
// the check of any region blob before it is written to the board or after it is read.
//
// An image ends in an 8-byte little-endian trailer {tagBlockCrc, tagBlockLength} that locates
// a tag block {variantTag[4], bodyCrc, bodyLength, tag texts} right before it.
#pragma once

#include <cstdint>

#include "common/expected_model.h"
#include "common/firmware_contract.h"
#include "common/result_codes.h"

namespace rudovad {

using firmware::BoardRegion;

// Ok, UnknownRegionOrNoVersion (a value outside the enumeration), ErasedBlob, the codes of the
// image or block checks, SizeNotAllowed (for the region). modelRow kAnyModel accepts every known
// model.
BlobResult validateRegionBlob(BoardRegion region, const uint8_t* blob, uint32_t length,
                              ExpectedModel modelRow);

// Ok, BadImageLength (too short or impossible tag block length, also below the 12 bytes of
// its fixed fields), BadSignature (for the region), WrongModel (variant tag), DataCrcMismatch
// (also a body that reaches beyond the image).
BlobResult validateFirmwareImage(BoardRegion region, const uint8_t* image, uint32_t length,
                                 ExpectedModel modelRow);

// Length of the first (shortest) image at the start of data, from 8 bytes up to the whole
// regionLength, or 0. A candidate passes by the trailer rule of validateFirmwareImage for any
// model, so every length that check accepts is found (unless a shorter image precedes it);
// the signature is not tested.
uint32_t findImageLength(const uint8_t* data, uint32_t regionLength);

}  // namespace rudovad
