// Reads and writes of numbers in board data held as plain bytes. Every checked access states
// the size of the buffer it works in; an access that would leave it does nothing and reports
// false. The two plain decoders below serve a caller that has checked the length itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rudovad {

struct ByteSpan {
    const uint8_t* data;
    size_t size;

    // True when count bytes from offset lie inside the span (overflow-safe).
    bool holds(size_t offset, size_t count) const {
        return data != nullptr && offset <= size && count <= size - offset;
    }
};

// The number in the width bytes (at most 4) at bytes, most significant first. The caller
// vouches that the bytes are there.
inline uint32_t bigEndianValue(const uint8_t* bytes, size_t width) {
    uint32_t result = 0;
    for (size_t i = 0; i < width && i < 4; ++i) {
        result = (result << 8) | bytes[i];
    }
    return result;
}

// As bigEndianValue, least significant first.
inline uint32_t littleEndianValue(const uint8_t* bytes, size_t width) {
    uint32_t result = 0;
    for (size_t i = 0; i < width && i < 4; ++i) {
        result |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    }
    return result;
}

inline bool readBigEndian(ByteSpan span, size_t offset, size_t width, uint32_t& value) {
    if (width > 4 || !span.holds(offset, width)) {
        return false;
    }
    value = bigEndianValue(span.data + offset, width);
    return true;
}

inline bool readLittleEndian32(ByteSpan span, size_t offset, uint32_t& value) {
    if (!span.holds(offset, 4)) {
        return false;
    }
    value = littleEndianValue(span.data + offset, 4);
    return true;
}

// Writes the low width bytes of value, most significant first.
inline bool writeBigEndian(uint8_t* data, size_t size, size_t offset, size_t width,
                           uint32_t value) {
    if (data == nullptr || width > 4 || offset > size || width > size - offset) {
        return false;
    }
    for (size_t i = 0; i < width; ++i) {
        data[offset + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
    }
    return true;
}

inline bool writeLittleEndian32(uint8_t* data, size_t size, size_t offset, uint32_t value) {
    if (data == nullptr || offset > size || 4 > size - offset) {
        return false;
    }
    for (size_t i = 0; i < 4; ++i) {
        data[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return true;
}

}  // namespace rudovad
