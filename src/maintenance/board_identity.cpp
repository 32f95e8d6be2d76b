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
    if (image == nullptr || imageSize != firmware::sizeOfRegion(BoardRegion::FlashImage)) {
        return kSizeNotAllowed;
    }
    // Block 0 carries no model; block 1 names it in "GPU_TYPE".
    parts.cuInfo = validateRegionBlob(
        BoardRegion::CuInfoBlock, image + firmware::flashOffsetOfRegion(BoardRegion::CuInfoBlock),
        firmware::sizeOfRegion(BoardRegion::CuInfoBlock), -1);
    parts.hwInfo = validateRegionBlob(
        BoardRegion::HwInfoBlock, image + firmware::flashOffsetOfRegion(BoardRegion::HwInfoBlock),
        firmware::sizeOfRegion(BoardRegion::HwInfoBlock), modelRow);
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
