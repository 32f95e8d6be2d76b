// Board information entries imported from JSON text. Text that does not parse, or a member of
// the wrong kind, raises the JSON library's error by design and nothing else may escape; a
// block the import formatted stays a valid block whatever the text does to it.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/firmware_image.h"
#include "common/firmware_contract.h"
#include "host_fuzz_check.h"
#include "maintenance/maintenance.h"

using namespace rudovad;
using rudovad::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks the block and whether the buffer has the block's size; the text
    // ends at the first zero byte, as a C string does.
    const firmware::BoardRegion region = (data[0] & 1) != 0 ? firmware::BoardRegion::HwInfoBlock
                                                            : firmware::BoardRegion::CuInfoBlock;
    const bool wholeBlock = (data[0] & 2) == 0;
    const uint32_t blockSize =
        wholeBlock ? firmware::sizeOfRegion(region) : firmware::sizeOfRegion(region) / 2;
    const std::string json = fuzz::textOf(data + 1, size - 1);
    // An exact-size block, so that a write past it is caught.
    std::vector<uint8_t> block(blockSize, 0xA5);
    try {
        maintenance::infoBlockFromJson(region, json.c_str(), block.data(), blockSize);
    } catch (const nlohmann::json::exception&) {
        // Refused text: entries stored before the error stay in the block.
    }
    if (wholeBlock) {
        check(validateRegionBlob(region, block.data(), blockSize, kAnyModel) == BlobResult::Ok,
              "the formatted block stays valid");
    } else {
        for (uint8_t byte : block) {
            check(byte == 0, "a block of the wrong size stays cleared");
        }
    }
    return 0;
}
