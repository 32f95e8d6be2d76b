/*
 * Compares the board's two CRC functions with fixed check values and with slow one-bit-at-a-time
 * versions written here. The bitwise functions are the reference: random or erased bytes go
 * through both sides and the results must be equal, over many short lengths and a few large ones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "board/crc.h"

namespace rudovad {
namespace {

// The definitions the table-driven CRCs must agree with, one bit at a time.
uint32_t bitwiseCrc32(const uint8_t* data, size_t length) {
    // Starts at zero and has no final inversion, unlike the common CRC-32, so leading zero bytes
    // leave it at 0. That is why a single 0x00 gives 0 below.
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return crc;
}

uint32_t bitwiseCrc16(const uint8_t* data, size_t length) {
    // Starting from all ones makes zero bytes count: no data gives 0xFFFF, while thirty zeros give
    // 0x4FFE.
    uint32_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
        }
    }
    return crc;
}

// The caller's fixed seed makes the bytes repeat on each run, so a failing length can be
// reproduced.
std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& value : bytes) {
        value = static_cast<uint8_t>(byte(generator));
    }
    return bytes;
}

TEST(BoardCrc, Crc32CheckValues) {
    struct Case {
        std::vector<uint8_t> data;
        uint32_t expected;
    };
    const std::vector<uint8_t> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const Case cases[] = {
        {digits, 0x2DFD2D88},
        {{0x00}, 0},
        {{0x01}, 0x77073096},
        {{}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boardCrc32(c.data.data(), static_cast<int32_t>(c.data.size())), c.expected)
            << c.data.size();
    }
}

TEST(BoardCrc, Crc32OfNoBytesReadsNothing) {
    EXPECT_EQ(boardCrc32(nullptr, 0), 0u);
    // The length is signed here; a negative one counts as empty, and the null pointer must not be
    // read.
    EXPECT_EQ(boardCrc32(nullptr, -5), 0u);
}

TEST(BoardCrc, Crc16CheckValues) {
    struct Case {
        std::vector<uint8_t> data;
        uint32_t expected;
    };
    const Case cases[] = {
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x4B37},
        {{}, 0xFFFF},
        {std::vector<uint8_t>(30, 0), 0x4FFE},
        {{'A', 'B', 'C', 'D'}, 0x0F85},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boardCrc16(c.data.data(), static_cast<uint32_t>(c.data.size())), c.expected)
            << c.data.size();
    }
}

// Every length from 0 to 4 KiB, each at an offset that varies its alignment, so that every
// tail and head a word-wise implementation handles on its own is met.
TEST(BoardCrc, BothAgreeWithTheBitwiseDefinitionsAtEveryLengthUpTo4KiB) {
    constexpr size_t kLongest = 4096;
    // The spare 8 bytes make room for the offset below, at most 7, in front of the longest input.
    const std::vector<uint8_t> bytes = randomBytes(kLongest + 8, 13);
    for (size_t length = 0; length <= kLongest; ++length) {
        const uint8_t* data = bytes.data() + length % 8;
        ASSERT_EQ(boardCrc32(data, static_cast<int32_t>(length)), bitwiseCrc32(data, length))
            << length;
        ASSERT_EQ(boardCrc16(data, static_cast<uint32_t>(length)), bitwiseCrc16(data, length))
            << length;
    }
}

TEST(BoardCrc, BothAgreeWithTheBitwiseDefinitionsOnLargeInputs) {
    struct Case {
        size_t length;
        uint32_t seed;
    };
    // An image region, a whole flash image, one odd length and one of all 0xFF (erased).
    const Case cases[] = {{0x60000, 1}, {0x100000, 2}, {0x80000 + 13, 3}, {0x2000, 0}};
    // Seed 0 is a marker and not a seed: it selects the 0xFF fill in the loop.
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes =
            c.seed == 0 ? std::vector<uint8_t>(c.length, 0xFF) : randomBytes(c.length, c.seed);
        EXPECT_EQ(boardCrc32(bytes.data(), static_cast<int32_t>(bytes.size())),
                  bitwiseCrc32(bytes.data(), bytes.size()))
            << c.length;
        EXPECT_EQ(boardCrc16(bytes.data(), static_cast<uint32_t>(bytes.size())),
                  bitwiseCrc16(bytes.data(), bytes.size()))
            << c.length;
    }
}

}  // namespace
}  // namespace rudovad
