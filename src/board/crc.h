// The two check values of the board's data: CRC-16/MODBUS guards the board information
// blocks, a reflected CRC-32 (initial value 0, no final XOR) guards mailbox requests and
// firmware images.
#pragma once

#include <cstdint>

namespace rudovad {

// Reflected polynomial 0x04C11DB7, initial value 0, no final XOR. A length of 0 or below gives 0
// without reading data.
uint32_t boardCrc32(const uint8_t* data, int32_t length);
// CRC-16/MODBUS; the upper 16 bits of the result are 0.
uint32_t boardCrc16(const uint8_t* data, uint32_t length);

}  // namespace rudovad
