// Board information blocks from outside: validation, key search, listing and storing must
// stay inside the blob whatever its length fields say.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "board/board_info_block.h"
#include "board/board_info_json.h"

using namespace rudovad;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const BoardRegion region =
        (data[0] & 1) != 0 ? BoardRegion::HwInfoBlock : BoardRegion::CuInfoBlock;
    // Any model, every model row and one past them.
    const uint32_t modelChoice = (data[0] >> 1) % 6;
    const ExpectedModel modelRow = modelChoice == 0 ? kAnyModel : ExpectedModel(modelChoice - 1);
    // An exact-size copy, so that a read past the blob is caught.
    std::vector<uint8_t> blob(data + 1, data + size);
    uint32_t blobSize = static_cast<uint32_t>(blob.size());
    const uint8_t* block = blob.empty() ? nullptr : blob.data();

    validateBoardInfoBlock(region, block, blobSize, modelRow);

    uint8_t small[1];
    uint8_t large[255];
    BoardInfoEntry queries[] = {{"GPU_TYPE", 0, small, sizeof(small), false},
                                {"HW_SN", 0, large, sizeof(large), false},
                                {"DATA_LENGTH", 0, large, sizeof(large), false}};
    findBoardInfoEntries(region, block, queries, 3, blobSize);
    dumpJson(boardInfoBlockToJson(block, blobSize), -1);

    // Stores work on a whole block: the input fills it from the start.
    std::vector<uint8_t> whole(kBoardInfoBlockSize, 0);
    if (!blob.empty()) {
        std::memcpy(whole.data(), blob.data(),
                    blob.size() < whole.size() ? blob.size() : whole.size());
    }
    const uint8_t value[] = {'F', 'U', 'Z', 'Z'};
    std::vector<uint8_t> header(32, 0);
    BoardInfoEntry records[] = {{"DATA_LENGTH", 0, header.data(), 32, false},
                                {"HW_SN", 1, const_cast<uint8_t*>(value), sizeof(value), false}};
    if (storeBoardInfoEntries(region, whole.data(), records, 2) == EntryResult::Ok) {
        validateBoardInfoBlock(region, whole.data(), kBoardInfoBlockSize, kAnyModel);
    }
    return 0;
}
