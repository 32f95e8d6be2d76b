// What a flash image holds of a board's identity: its two board information blocks, the
// serial and part numbers and the hardware description that a write of the image replaces.
#include "board/firmware_image.h"
#include "common/firmware_contract.h"
#include "common/result_codes.h"
#include "maintenance/maintenance.h"

namespace rudovad::maintenance {

int32_t checkImageBoardInfo(const uint8_t* image, uint32_t imageSize, int32_t modelRow,
                            ImageBoardInfo& parts) {
    parts = ImageBoardInfo{};
    constexpr uint32_t kFlashImage = 4;
    if (image == nullptr || imageSize != firmware::regionSize[kFlashImage]) {
        return kSizeNotAllowed;
    }
    constexpr uint32_t kCuInfoBlock = 0;
    constexpr uint32_t kHwInfoBlock = 1;
    // Block 0 carries no model; block 1 names it in "GPU_TYPE".
    parts.cuInfo =
        validateRegionBlob(kCuInfoBlock, image + firmware::regionFlashOffset[kCuInfoBlock],
                           firmware::regionSize[kCuInfoBlock], -1);
    parts.hwInfo =
        validateRegionBlob(kHwInfoBlock, image + firmware::regionFlashOffset[kHwInfoBlock],
                           firmware::regionSize[kHwInfoBlock], modelRow);
    auto invalid = [](int32_t code) { return code != kOk && code != kErasedBlob; };
    if (invalid(parts.cuInfo) || invalid(parts.hwInfo)) {
        return kBoardInfoInvalid;
    }
    if (parts.cuInfo == kErasedBlob || parts.hwInfo == kErasedBlob) {
        return kBoardInfoErased;
    }
    return kOk;
}

}  // namespace rudovad::maintenance
