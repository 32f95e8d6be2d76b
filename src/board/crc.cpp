#include "board/crc.h"

#include <zlib.h>

#include <array>

namespace rudovad {

namespace {

// CRC-16/MODBUS one byte at a time: entry i is the remainder of the byte i shifted out eight
// times against the reflected polynomial 0xA001.
constexpr std::array<uint16_t, 256> makeCrc16ByteTable() {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < table.size(); ++i) {
        uint32_t remainder = i;
        for (int bit = 0; bit < 8; ++bit) {
            remainder = (remainder & 1) != 0 ? (remainder >> 1) ^ 0xA001 : remainder >> 1;
        }
        table[i] = static_cast<uint16_t>(remainder);
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrc16ByteTable = makeCrc16ByteTable();

}  // namespace

uint32_t IUtilsCrc::crc32(const uint8_t* data, int32_t length) const {
    if (data == nullptr || length <= 0) {
        return 0;
    }
    // zlib's CRC-32 inverts the register before and after; starting it from all ones and
    // inverting its result gives the board's variant (initial value 0, no final XOR).
    return static_cast<uint32_t>(~::crc32(0xFFFFFFFFul, data, static_cast<uInt>(length)) &
                                 0xFFFFFFFFul);
}

uint32_t IUtilsCrc::crc16(const uint8_t* data, uint32_t length) const {
    uint32_t crc = 0xFFFF;
    if (data == nullptr) {
        return crc;
    }
    for (uint32_t i = 0; i < length; ++i) {
        crc = kCrc16ByteTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

}  // namespace rudovad
