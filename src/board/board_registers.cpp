/*
 * Turns a board's PCI region addresses and its model's layout row into physical addresses, and
 * reads or writes the firmware's registers there as 32-bit words. Region 0 holds the register and
 * doorbell blocks, region 1 the windows. Control-field calls pick the block, look up the field's
 * offset, shift and width, and pass both to the register-field functions. Those do no reachability
 * check of their own, so boardReachable has to have accepted the function first;
 * loadBoardInfoBlock asks it itself.
 */
#include "board/board_registers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "board/physical_memory.h"
#include "common/vendor_tables.h"

namespace rudovad {

namespace {

// Width 32 is handled apart because shifting a 32-bit value by 32 is undefined. A width of 5 gives
// 0x1F.
uint32_t fieldMask(uint32_t width) {
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

// The bytes from a region's base that the library reaches in it.
uint64_t usedSpan(const ModelRow& model, size_t region) {
    uint64_t span = 0;
    if (region == 0) {
        const RegisterField doorbell = model.controlFields[firmware::kDoorbell];
        // The two blocks may lie in either order, so the farther end counts; the 4 takes in the
        // doorbell's whole 32-bit word.
        span =
            std::max<uint64_t>(uint64_t{model.registerBlockOffset} + firmware::kRegisterBlockSpan,
                               uint64_t{model.doorbellBlockOffset} + doorbell.offset + 4);
    } else {
        for (const WindowSpan& window : model.windowLayout) {
            span = std::max(span, window.offset + window.size);
        }
    }
    return span;
}

}  // namespace

bool boardReachable(const PciFunction& pci) {
    const ModelRow& model = modelOf(pci.modelIndex);
    for (size_t region = 0; region < pci.regionAddress.size(); ++region) {
        const uint64_t base = pci.regionAddress[region];
        const uint64_t size = pci.regionSize[region];
        // The last test catches a region whose end wraps past 64 bits, where sums of base and
        // offset could land at low addresses.
        if (base == 0 || size < usedSpan(model, region) || base + size < base) {
            return false;
        }
    }
    return true;
}

uint64_t registerBlockBase(const Board& board) {
    return board.pci().regionAddress[0] + modelOf(board.pci().modelIndex).registerBlockOffset;
}

uint64_t doorbellBlockBase(const Board& board) {
    return board.pci().regionAddress[0] + modelOf(board.pci().modelIndex).doorbellBlockOffset;
}

uint64_t windowBase(const Board& board, firmware::Window window) {
    return board.pci().regionAddress[1] +
           modelOf(board.pci().modelIndex).windowLayout[window].offset;
}

uint64_t windowSize(const Board& board, firmware::Window window) {
    return modelOf(board.pci().modelIndex).windowLayout[window].size;
}

RegisterField controlField(const Board& board, firmware::ControlField field) {
    return modelOf(board.pci().modelIndex).controlFields[field];
}

uint32_t fieldOfWord(uint32_t word, RegisterField field) {
    if (field.shift >= 32) {
        return 0;
    }
    return (word >> field.shift) & fieldMask(field.width);
}

uint32_t readRegisterField(uint64_t blockBase, RegisterField field) {
    uint32_t word = 0;
    readPhysArray32(blockBase + field.offset, &word, 1);
    return fieldOfWord(word, field);
}

void writeRegisterField(uint32_t value, uint64_t blockBase, RegisterField field) {
    if (field.shift >= 32) {
        return;
    }
    // Shift 0 and width 32 fetch the whole word, so the neighbouring fields can be put back
    // unchanged.
    uint32_t old = readRegisterField(blockBase, RegisterField{field.offset, 0, 32});
    // For shift 8 and width 4 this keeps 0xFFFFF0FF. A value of 0x1F would still set bit 12 of the
    // next field, so callers must pass values that fit.
    uint32_t keepMask = ~(fieldMask(field.width) << field.shift);
    if (field.width >= 32) {
        keepMask = 0;
    }
    fillPhys32(blockBase + field.offset, (old & keepMask) | (value << field.shift), 1);
}

uint32_t readRegisterWord(const Board& board, uint32_t offset) {
    uint32_t word = 0;
    readPhysArray32(registerBlockBase(board) + offset, &word, 1);
    return word;
}

uint32_t readControlField(const Board& board, firmware::ControlField field) {
    uint64_t base =
        field == firmware::kDoorbell ? doorbellBlockBase(board) : registerBlockBase(board);
    return readRegisterField(base, controlField(board, field));
}

void writeControlField(const Board& board, firmware::ControlField field, uint32_t value) {
    uint64_t base =
        field == firmware::kDoorbell ? doorbellBlockBase(board) : registerBlockBase(board);
    writeRegisterField(value, base, controlField(board, field));
}

void raiseCommandFlag7(const Board& board) {
    writeControlField(board, firmware::kCommandFlag7, 1);
}

void ringDoorbell(const Board& board) {
    writeControlField(board, firmware::kDoorbell, 1);
}

void loadBoardInfoBlock(const Board& board, firmware::BoardRegion block, uint8_t* buffer,
                        uint32_t size) {
    if (buffer == nullptr || !boardReachable(board.pci())) {
        return;
    }
    // The region is checked before its row is looked up, and the row's optional window before it
    // is dereferenced below.
    if (!firmware::isKnownRegion(block) || !firmware::regionRow(block).informationWindow) {
        return;
    }
    const firmware::Window window = *firmware::regionRow(block).informationWindow;
    // Rounds down to whole words: a size of 10 copies 8 bytes and leaves the last 2 of the buffer
    // untouched.
    uint64_t words = size / 4;
    uint64_t windowWords = windowSize(board, window) / 4;
    if (words > windowWords) {
        words = windowWords;
    }
    // Word reads go into an aligned buffer that starts as a copy of the caller's, so a window
    // that cannot be mapped leaves the buffer as it was.
    std::vector<uint32_t> staged(words);
    std::memcpy(staged.data(), buffer, words * 4);
    readPhysArray32(windowBase(board, window), staged.data(), static_cast<uint32_t>(words));
    std::memcpy(buffer, staged.data(), words * 4);
}

}  // namespace rudovad
