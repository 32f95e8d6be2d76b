#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/crc.h"

namespace rudovad {
namespace {

TEST(BoardCrc, SharedInstance) {
    EXPECT_NE(Singleton<IUtilsCrc>::getInstance(), nullptr);
    EXPECT_EQ(Singleton<IUtilsCrc>::getInstance(), Singleton<IUtilsCrc>::getInstance());
}

TEST(BoardCrc, Crc32CheckValues) {
    const IUtilsCrc& crc = *Singleton<IUtilsCrc>::getInstance();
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
        EXPECT_EQ(crc.crc32(c.data.data(), static_cast<int32_t>(c.data.size())), c.expected)
            << c.data.size();
    }
}

TEST(BoardCrc, Crc32OfNoBytesReadsNothing) {
    const IUtilsCrc& crc = *Singleton<IUtilsCrc>::getInstance();
    EXPECT_EQ(crc.crc32(nullptr, 0), 0u);
    EXPECT_EQ(crc.crc32(nullptr, -5), 0u);
}

TEST(BoardCrc, Crc16CheckValues) {
    const IUtilsCrc& crc = *Singleton<IUtilsCrc>::getInstance();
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
        EXPECT_EQ(crc.crc16(c.data.data(), static_cast<uint32_t>(c.data.size())), c.expected)
            << c.data.size();
    }
}

}  // namespace
}  // namespace rudovad
