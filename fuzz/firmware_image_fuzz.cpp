// Firmware images and region blobs from outside: the trailer, the tag block and the body
// lengths must never lead a check outside the image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/firmware_image.h"

using namespace rudovad;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // Every region and one value past them: the checks must refuse it, not index by it.
    const auto region = static_cast<BoardRegion>(data[0] & 7);
    // Any model, every model row and one past them.
    const uint32_t modelChoice = (data[0] >> 3) % 6;
    const ExpectedModel modelRow = modelChoice == 0 ? kAnyModel : ExpectedModel(modelChoice - 1);
    // An exact-size copy, so that a read past the image is caught.
    std::vector<uint8_t> image(data + 1, data + size);
    uint32_t length = static_cast<uint32_t>(image.size());
    const uint8_t* bytes = image.empty() ? nullptr : image.data();

    validateFirmwareImage(region == BoardRegion::OptionRom ? region : BoardRegion::McuFirmware,
                          bytes, length, modelRow);
    findImageLength(bytes, length);
    validateRegionBlob(region, bytes, length, modelRow);
    return 0;
}
