// What a flash image holds of a board's identity: its two board information blocks, the
// serial and part numbers and the hardware description that a write of the image replaces.
#include "board/firmware_image.h"
#include "common/firmware_contract.h"
#include "common/result_codes.h"
#include "maintenance/maintenance.h"

namespace rudovad::maintenance {

BlobResult checkImageBoardInfo(const uint8_t* image, uint32_t imageSize, ExpectedModel modelRow,
                               ImageBoardInfo& parts) {
    parts = ImageBoardInfo{};
    if (image == nullptr || imageSize != firmware::sizeOfRegion(BoardRegion::FlashImage)) {
        return BlobResult::SizeNotAllowed;
    }
    // Block 0 carries no model; block 1 names it in "GPU_TYPE".
    parts.cuInfo = validateRegionBlob(
        BoardRegion::CuInfoBlock, image + firmware::flashOffsetOfRegion(BoardRegion::CuInfoBlock),
        firmware::sizeOfRegion(BoardRegion::CuInfoBlock), kAnyModel);
    parts.hwInfo = validateRegionBlob(
        BoardRegion::HwInfoBlock, image + firmware::flashOffsetOfRegion(BoardRegion::HwInfoBlock),
        firmware::sizeOfRegion(BoardRegion::HwInfoBlock), modelRow);
    auto invalid = [](BlobResult check) {
        return check != BlobResult::Ok && check != BlobResult::ErasedBlob;
    };
    if (invalid(parts.cuInfo) || invalid(parts.hwInfo)) {
        return BlobResult::BoardInfoInvalid;
    }
    if (parts.cuInfo == BlobResult::ErasedBlob || parts.hwInfo == BlobResult::ErasedBlob) {
        return BlobResult::BoardInfoErased;
    }
    return BlobResult::Ok;
}

}  // namespace rudovad::maintenance
