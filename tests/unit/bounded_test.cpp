/*
 * Checks the bounded copy, format and fill helpers at the edges of their buffers. Buffers are
 * mostly prefilled with 'x', so a byte written past the stated size shows up as a changed one. The
 * number formatters are compared with snprintf, and expectFitsOrCutAtEveryRoom repeats that
 * comparison for each buffer size from zero to past the full length.
 */
#include "common/bounded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace rudovad {
namespace {

TEST(Bounded, CopyTextCutsAndTerminates) {
    struct Case {
        size_t size;
        const char* expected;
        bool fits;
    };
    // "hello" needs 6 bytes with its terminator; 5 bytes hold "hell", and 1 byte holds the
    // terminator alone.
    const Case cases[] = {{6, "hello", true}, {5, "hell", false}, {1, "", false}};
    for (const Case& c : cases) {
        // The extra byte lies outside the size passed to copyText and must still be 'x'
        // afterwards.
        std::vector<char> out(c.size + 1, 'x');
        EXPECT_EQ(copyText(out.data(), c.size, "hello"), c.fits) << c.size;
        EXPECT_STREQ(out.data(), c.expected) << c.size;
        EXPECT_EQ(out[c.size], 'x') << "wrote past the stated size " << c.size;
    }
}

TEST(Bounded, CopyTextWithZeroSizeWritesNothing) {
    char out[2] = {'x', 'y'};
    EXPECT_FALSE(copyText(out, 0, "a"));
    EXPECT_EQ(out[0], 'x');
}

TEST(Bounded, CopyWorksAboveTheStringLimit) {
    // The bounded string functions refuse destinations above 32 KiB; documents are larger.
    std::string text(70000, 'a');
    std::vector<char> out(text.size() + 1, 'x');
    // The copied length includes the terminator. A failed copy must stop the test here, because
    // reading the unterminated buffer below would run past its end.
    ASSERT_TRUE(boundedCopy(out.data(), out.size(), text.c_str(), text.size() + 1));
    EXPECT_EQ(std::string(out.data()), text);
}

TEST(Bounded, CopyRefusesWhatDoesNotFit) {
    char out[4] = {'x', 'x', 'x', 'x'};
    // Unlike copyText, boundedCopy does not cut: 4 bytes into 3 copies nothing at all.
    EXPECT_FALSE(boundedCopy(out, 3, "abcd", 4));
    EXPECT_EQ(out[0], 'x');
    EXPECT_FALSE(boundedCopy(nullptr, 3, "a", 1));
}

TEST(Bounded, FormatTextTruncates) {
    char out[5];
    // The whole text would be "12-abcdef"; 5 bytes leave room for 4 characters and the terminator.
    EXPECT_FALSE(formatText(out, sizeof out, "%d-%s", 12, "abcdef"));
    EXPECT_STREQ(out, "12-a");
    EXPECT_TRUE(formatText(out, sizeof out, "%u", 7u));
    EXPECT_STREQ(out, "7");
}

// Whole numbers print as printf prints them, and are cut like formatText's text.
TEST(Bounded, FormatDecimalPrintsAsPrintfDoes) {
    char expected[32];
    char out[32];
    // INT64_MIN has no positive counterpart in int64_t, so a formatter that simply negates its
    // value would overflow on it.
    const int64_t signedValues[] = {0, 7, -1, -128, 2147483647, INT64_MIN, INT64_MAX};
    for (int64_t value : signedValues) {
        std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(value));
        EXPECT_TRUE(formatDecimal(out, sizeof out, value));
        EXPECT_STREQ(out, expected);
    }
    // These unsigned values would come out negative if they were read as signed numbers of the
    // same width.
    EXPECT_TRUE(formatDecimal(out, sizeof out, UINT64_MAX));
    EXPECT_STREQ(out, "18446744073709551615");
    EXPECT_TRUE(formatDecimal(out, sizeof out, uint32_t{4294967295u}));
    EXPECT_STREQ(out, "4294967295");
    char small[4] = {'x', 'x', 'x', 'x'};
    // The sign takes up room like a digit: 3 bytes hold "-1" and the terminator.
    EXPECT_FALSE(formatDecimal(small, 3, -1234));
    EXPECT_STREQ(small, "-1");
    EXPECT_EQ(small[3], 'x');
}

// At every room from none to more than enough: the whole text and true once it fits, else the
// text cut at the room and false; never a byte written past the room.
template <typename Format>
void expectFitsOrCutAtEveryRoom(const std::string& whole, Format format) {
    // For "350" the rooms run from 0 to 5, and 4 is the first that fits, because the terminator
    // needs a byte too.
    for (size_t room = 0; room <= whole.size() + 2; ++room) {
        SCOPED_TRACE(room);
        std::vector<char> out(room + 8, 'x');
        const bool fits = format(out.data(), room);
        EXPECT_EQ(fits, room > whole.size());
        // With no room not even a terminator is written, so the buffer must not be read as a
        // string.
        if (room > 0) {
            EXPECT_EQ(std::string(out.data()), whole.substr(0, room - 1));
        }
        EXPECT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(), 'x'), 8)
            << "wrote past the room";
    }
}

TEST(Bounded, FormatDecimalFitsOrCutsAtEveryRoom) {
    const int64_t values[] = {0, 5, -7, 350, -2147483648LL, INT64_MIN, INT64_MAX};
    for (int64_t value : values) {
        SCOPED_TRACE(value);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(value));
        expectFitsOrCutAtEveryRoom(
            expected, [value](char* out, size_t room) { return formatDecimal(out, room, value); });
    }
    expectFitsOrCutAtEveryRoom("4294967295", [](char* out, size_t room) {
        return formatDecimal(out, room, uint32_t{4294967295u});
    });
}

// Fixed notation as "%.*f" prints it, cut as formatDecimal's text.
TEST(Bounded, FormatFixedFitsOrCutsAtEveryRoom) {
    struct Case {
        double value;
        int decimals;
    };
    // The cases include a sign before a zero whole part (-0.5), a carry into a new digit (99.995
    // becomes "100"), a value beyond 64-bit integers (1e20) and an exact tie (2.5 becomes "2").
    const Case cases[] = {{0.0, 2},   {25.0, 2},   {37.5, 2},    {3.14159, 2},
                          {-0.5, 2},  {99.995, 0}, {1e20, 2},    {-1234.5678, 3},
                          {0.125, 1}, {2.5, 0},    {123456.0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.*f", c.decimals, c.value);
        expectFitsOrCutAtEveryRoom(expected, [&c](char* out, size_t room) {
            return formatFixed(out, room, c.value, c.decimals);
        });
    }
}

// The driver's numbered paths come out as printf would print them.
TEST(Bounded, WithNumberWritesTheOneConversion) {
    struct Case {
        const char* format;
        long long number;
        bool isUnsigned;  // %u, else %d: printf gets the type its conversion asks for
    };
    const Case cases[] = {
        {"/sys/bus/platform/devices/sysdbg.%d/gpu_dynamic_info", 0, false},
        {"/sys/bus/platform/devices/sysdbg.%d/gpu_dynamic_info", -2147483648LL, false},
        {"/sys/kernel/debug/vpu%u/vpu_status", 4294967295LL, true},
        {"vpu%u", 17, true},
        {"%d", 5, false},
    };
    for (const Case& c : cases) {
        char expected[128];
        if (c.isUnsigned) {
            std::snprintf(expected, sizeof expected, c.format, static_cast<unsigned>(c.number));
        } else {
            std::snprintf(expected, sizeof expected, c.format, static_cast<int>(c.number));
        }
        EXPECT_EQ(withNumber(c.format, c.number), expected) << c.format;
        // Built in place: the same text, and cut (never overrun) where the room ends.
        char built[128];
        EXPECT_TRUE(formatWithNumber(built, sizeof built, c.format, c.number));
        EXPECT_STREQ(built, expected) << c.format;
        // The last room tried equals the text length and still fails for want of a terminator:
        // "vpu17" into 5 bytes gives "vpu1".
        for (size_t room = 1; room <= std::strlen(expected); ++room) {
            char cut[129];
            std::memset(cut, 'x', sizeof cut);
            EXPECT_FALSE(formatWithNumber(cut, room, c.format, c.number));
            EXPECT_EQ(std::string(cut), std::string(expected, room - 1)) << room;
            EXPECT_EQ(cut[room], 'x') << "nothing written past the room";
        }
    }
    // Without a conversion in the format the number is ignored and the text is passed through
    // whole.
    EXPECT_EQ(withNumber("no conversion", 3), "no conversion");
    char built[32];
    EXPECT_TRUE(formatWithNumber(built, sizeof built, "no conversion", 3));
    EXPECT_STREQ(built, "no conversion");
    EXPECT_FALSE(formatWithNumber(built, 0, "vpu%u", 3));
}

TEST(Bounded, FillCoversLargeBuffersAndIgnoresNull) {
    std::vector<unsigned char> buffer(100000, 0xAA);
    boundedFill(buffer.data(), buffer.size(), 0);
    // Every byte started as 0xAA, so a fill that stopped early would lower the count.
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 100000);
    boundedFill(nullptr, 10, 0);  // must not crash
}

}  // namespace
}  // namespace rudovad
