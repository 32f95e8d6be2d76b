// The two check values of the board's data: CRC-16/MODBUS guards the board information
// blocks, a reflected CRC-32 (initial value 0, no final XOR) guards mailbox requests and
// firmware images.
#pragma once

#include <cstdint>

#include "common/singleton.h"

namespace rudovad {

class IUtilsCrc : public Singleton<IUtilsCrc> {
  public:
    // Reflected polynomial 0x04C11DB7, initial value 0, no final XOR. A length of 0 or below
    // gives 0 without reading data.
    uint32_t crc32(const uint8_t* data, int32_t length) const;
    // CRC-16/MODBUS; the upper 16 bits of the result are 0.
    uint32_t crc16(const uint8_t* data, uint32_t length) const;

    ~IUtilsCrc() override = default;

  private:
    friend class Singleton<IUtilsCrc>;
    IUtilsCrc() = default;
};

// Shorthands for the shared instance.
inline uint32_t boardCrc32(const uint8_t* data, int32_t length) {
    return Singleton<IUtilsCrc>::getInstance()->crc32(data, length);
}
inline uint32_t boardCrc16(const uint8_t* data, uint32_t length) {
    return Singleton<IUtilsCrc>::getInstance()->crc16(data, length);
}

}  // namespace rudovad
