// A bit field of one 32-bit firmware register: a hardware format of three bytes.
#pragma once

#include <cstdint>

namespace rudovad {

struct RegisterField {
    uint8_t offset;  // byte offset of the register from its block base
    uint8_t shift;   // lowest bit of the field, 0 to 31
    uint8_t width;   // number of bits, 1 to 32
};

}  // namespace rudovad
