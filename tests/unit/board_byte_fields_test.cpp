/*
 * Checks how bytes become 32-bit values in either byte order, first through plain decoders given a
 * width, then through readers bounded by a span. A reader returns false and leaves its output
 * alone when the field does not fit.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "board/byte_fields.h"

namespace rudovad {
namespace {

TEST(ByteFields, DecodersPerWidthAndOrder) {
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    struct Case {
        size_t width;
        uint32_t bigEndian;
        uint32_t littleEndian;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 0x12, 0x12},
        {2, 0x1234, 0x3412},
        {3, 0x123456, 0x563412},
        {4, 0x12345678, 0x78563412},
        {5, 0x12345678, 0x78563412},  // a fifth byte is never read into the value
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bigEndianValue(bytes, c.width), c.bigEndian) << c.width;
        EXPECT_EQ(littleEndianValue(bytes, c.width), c.littleEndian) << c.width;
    }
    // High bits set in every byte would expose any sign extension.
    const uint8_t high[] = {0xFF, 0xFE, 0xFD, 0xFC};
    EXPECT_EQ(bigEndianValue(high, 4), 0xFFFEFDFCu);
    EXPECT_EQ(littleEndianValue(high, 4), 0xFCFDFEFFu);
}

TEST(ByteFields, CheckedReadsStayInsideTheSpan) {
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    const ByteSpan span{bytes, sizeof bytes};
    uint32_t value = 7;
    EXPECT_TRUE(readBigEndian(span, 3, 2, value));
    EXPECT_EQ(value, 0x789Au);
    EXPECT_TRUE(readLittleEndian32(span, 1, value));
    EXPECT_EQ(value, 0x9A785634u);
    // The 7 must survive all four refusals. Offset 4 with width 2 needs a sixth byte; width 5 fits
    // the span but not 32 bits.
    value = 7;
    EXPECT_FALSE(readBigEndian(span, 4, 2, value));
    EXPECT_FALSE(readBigEndian(span, 0, 5, value));
    EXPECT_FALSE(readLittleEndian32(span, 2, value));
    EXPECT_FALSE(readLittleEndian32(ByteSpan{nullptr, 4}, 0, value));
    EXPECT_EQ(value, 7u);
}

}  // namespace
}  // namespace rudovad
