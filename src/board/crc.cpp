#include "board/crc.h"

#include <zlib.h>

#include <array>

namespace rudovad {

namespace {

// CRC-16/MODBUS eight bytes at a time ("slicing by 8"). Row 0 is the byte table: entry i is
// the remainder of the byte i shifted out eight times against the reflected polynomial
// 0xA001. Row k is the remainder of the byte i followed by k zero bytes, so eight bytes
// combine by table look-ups that do not depend on each other.
using Crc16Tables = std::array<std::array<uint16_t, 256>, 8>;

constexpr Crc16Tables makeCrc16Tables() {
    Crc16Tables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t remainder = i;
        for (int bit = 0; bit < 8; ++bit) {
            remainder = (remainder & 1) != 0 ? (remainder >> 1) ^ 0xA001 : remainder >> 1;
        }
        tables[0][i] = static_cast<uint16_t>(remainder);
    }
    for (size_t row = 1; row < tables.size(); ++row) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint16_t previous = tables[row - 1][i];
            tables[row][i] = static_cast<uint16_t>((previous >> 8) ^ tables[0][previous & 0xFF]);
        }
    }
    return tables;
}

constexpr Crc16Tables kCrc16Tables = makeCrc16Tables();

}  // namespace

uint32_t boardCrc32(const uint8_t* data, int32_t length) {
    if (data == nullptr || length <= 0) {
        return 0;
    }
    // zlib's CRC-32 inverts the register before and after; starting it from all ones and
    // inverting its result gives the board's variant (initial value 0, no final XOR).
    return static_cast<uint32_t>(~::crc32(0xFFFFFFFFul, data, static_cast<uInt>(length)) &
                                 0xFFFFFFFFul);
}

uint32_t boardCrc16(const uint8_t* data, uint32_t length) {
    uint32_t crc = 0xFFFF;
    if (data == nullptr) {
        return crc;
    }
    const auto& t = kCrc16Tables;
    uint32_t i = 0;
    for (; length - i >= 8; i += 8) {
        const uint8_t* p = data + i;
        crc = t[7][(crc ^ p[0]) & 0xFF] ^ t[6][((crc >> 8) ^ p[1]) & 0xFF] ^ t[5][p[2]] ^
              t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; i < length; ++i) {
        crc = t[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

}  // namespace rudovad
