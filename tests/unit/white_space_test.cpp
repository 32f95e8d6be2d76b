#include "common/white_space.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstring>

namespace rudovad {
namespace {

// Every byte gets the C locale's answer, and the character list holds exactly those bytes.
TEST(WhiteSpace, SameAsTheCLocaleForEveryByte) {
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool expected = std::isspace(byte) != 0;
        EXPECT_EQ(isWhiteSpace(c), expected) << byte;
        EXPECT_EQ(c != '\0' && std::strchr(kWhiteSpace, c) != nullptr, expected) << byte;
    }
}

}  // namespace
}  // namespace rudovad
