#include "board/board_registers.h"

#include <cstring>
#include <vector>

#include "board/physical_memory.h"
#include "common/vendor_tables.h"

namespace rudovad {

namespace {

const ModelRecord& modelOf(const DeviceInfo& device) {
    // Discovery only records the four known models; anything else falls back to row 0
    // rather than reading outside the table.
    return modelTable[device.modelIndex < kModelCount ? device.modelIndex : 0];
}

uint32_t fieldMask(uint32_t width) {
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

}  // namespace

uint64_t registerBlockBase(const DeviceInfo& device) {
    return device.regionAddress[0] + modelOf(device).registerBlockOffset;
}

uint64_t doorbellBlockBase(const DeviceInfo& device) {
    return device.regionAddress[0] + modelOf(device).doorbellBlockOffset;
}

uint64_t windowBase(const DeviceInfo& device, firmware::Window window) {
    return device.regionAddress[1] + modelOf(device).windowLayout[window].offset;
}

uint64_t windowSize(const DeviceInfo& device, firmware::Window window) {
    return modelOf(device).windowLayout[window].size;
}

RegisterField controlField(const DeviceInfo& device, firmware::ControlField field) {
    return modelOf(device).controlFields[field];
}

uint32_t readRegisterField(uint64_t blockBase, RegisterField field) {
    uint32_t word = 0;
    readPhysArray32(blockBase + field.offset, &word, 1);
    if (field.shift >= 32) {
        return 0;
    }
    return (word >> field.shift) & fieldMask(field.width);
}

void writeRegisterField(uint32_t value, uint64_t blockBase, RegisterField field) {
    if (field.shift >= 32) {
        return;
    }
    uint32_t old = readRegisterField(blockBase, RegisterField{field.offset, 0, 32});
    uint32_t keepMask = ~(fieldMask(field.width) << field.shift);
    if (field.width >= 32) {
        keepMask = 0;
    }
    fillPhys32(blockBase + field.offset, (old & keepMask) | (value << field.shift), 1);
}

uint32_t readRegisterWord(const DeviceInfo& device, uint32_t offset) {
    uint32_t word = 0;
    readPhysArray32(registerBlockBase(device) + offset, &word, 1);
    return word;
}

uint32_t readControlField(const DeviceInfo& device, firmware::ControlField field) {
    uint64_t base =
        field == firmware::kDoorbell ? doorbellBlockBase(device) : registerBlockBase(device);
    return readRegisterField(base, controlField(device, field));
}

void writeControlField(const DeviceInfo& device, firmware::ControlField field, uint32_t value) {
    uint64_t base =
        field == firmware::kDoorbell ? doorbellBlockBase(device) : registerBlockBase(device);
    writeRegisterField(value, base, controlField(device, field));
}

void raiseCommandFlag7(const DeviceInfo& device) {
    writeControlField(device, firmware::kCommandFlag7, 1);
}

void ringDoorbell(const DeviceInfo& device) {
    writeControlField(device, firmware::kDoorbell, 1);
}

void loadBoardInfoBlock(const DeviceInfo& device, uint32_t selector, uint8_t* buffer,
                        uint32_t size) {
    if (buffer == nullptr) {
        return;
    }
    firmware::Window window = selector == 0 ? firmware::kCuInfoWindow : firmware::kHwInfoWindow;
    uint64_t words = size / 4;
    uint64_t windowWords = windowSize(device, window) / 4;
    if (words > windowWords) {
        words = windowWords;
    }
    // Word reads go into an aligned buffer that starts as a copy of the caller's, so a window
    // that cannot be mapped leaves the buffer as it was.
    std::vector<uint32_t> staged(words);
    std::memcpy(staged.data(), buffer, words * 4);
    readPhysArray32(windowBase(device, window), staged.data(), static_cast<uint32_t>(words));
    std::memcpy(buffer, staged.data(), words * 4);
}

}  // namespace rudovad
