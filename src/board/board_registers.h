// The firmware's register block and windows of one board: where they lie, bit-field access
// to its 32-bit registers, and the copy of a board information block from its window.
#pragma once

#include <cstdint>

#include "board/board.h"
#include "common/firmware_contract.h"
#include "common/register_field.h"

namespace rudovad {

// True when both memory regions of the function are known, not at address 0, and large enough
// for every register and window the library uses in them. The board of a function that fails
// this is never touched: its addresses could be anybody's memory.
bool boardReachable(const PciFunction& pci);

// Physical bases of the register block, the doorbell block and a window of the second
// memory region.
uint64_t registerBlockBase(const Board& board);
uint64_t doorbellBlockBase(const Board& board);
uint64_t windowBase(const Board& board, firmware::Window window);
uint64_t windowSize(const Board& board, firmware::Window window);
RegisterField controlField(const Board& board, firmware::ControlField field);

// The field's bits of its register's word; 0 for a shift past the word.
uint32_t fieldOfWord(uint32_t word, RegisterField field);
// One 32-bit read of the field's register; an unreachable register reads as 0.
uint32_t readRegisterField(uint64_t blockBase, RegisterField field);
// Read-modify-write of the field's register. The value is not masked to the field's width.
void writeRegisterField(uint32_t value, uint64_t blockBase, RegisterField field);

// The 32-bit register at register block base + offset; 0 when unreachable.
uint32_t readRegisterWord(const Board& board, uint32_t offset);
// Sets command flag bit 7; the doorbell is not rung.
void raiseCommandFlag7(const Board& board);
// Read and write a control field of the board (the doorbell relative to its own block).
uint32_t readControlField(const Board& board, firmware::ControlField field);
void writeControlField(const Board& board, firmware::ControlField field, uint32_t value);
// Tells the firmware that a request is waiting.
void ringDoorbell(const Board& board);

// Copies size / 4 32-bit words of board information block 0 (cu-info) or 1 (hw-info) from
// its window into buffer. Never more than the window holds; any other region copies nothing.
void loadBoardInfoBlock(const Board& board, firmware::BoardRegion block, uint8_t* buffer,
                        uint32_t size);

}  // namespace rudovad
