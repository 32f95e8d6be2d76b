#include "board/crc.h"

#include <array>

namespace rudovad {

namespace {

constexpr uint32_t kReflectedCrc32Polynomial = 0xEDB88320;

// Remainder of each 4-bit value shifted out four times against the reflected 0xA001.
constexpr std::array<uint16_t, 16> kCrc16NibbleTable = {
    0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
    0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400,
};

}  // namespace

uint32_t IUtilsCrc::crc32(const uint8_t* data, int32_t length) const {
    uint32_t crc = 0;
    if (data == nullptr || length <= 0) {
        return crc;
    }
    for (int32_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ kReflectedCrc32Polynomial : crc >> 1;
        }
    }
    return crc;
}

uint32_t IUtilsCrc::crc16(const uint8_t* data, uint32_t length) const {
    uint32_t crc = 0xFFFF;
    if (data == nullptr) {
        return crc;
    }
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t byte = data[i];
        crc = kCrc16NibbleTable[(byte ^ crc) & 0xF] ^ (crc >> 4);
        crc = kCrc16NibbleTable[((byte >> 4) ^ crc) & 0xF] ^ (crc >> 4);
    }
    return crc;
}

}  // namespace rudovad
