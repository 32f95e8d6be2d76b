#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "common/text_out.h"

namespace rudovad {
namespace {

// The same text written in place: whole into room of its size, not at all into one byte less
// (where the size still tells the room it needs), and only measured without a room.
void expectWrittenInPlace(const std::string& text, const std::string& expected) {
    std::vector<char> room(expected.size(), '\x55');
    TextOut fits(room.data(), room.size());
    fits += "prefix";
    appendJsonString(fits, text);
    EXPECT_FALSE(fits.overflowed());
    EXPECT_EQ(fits.text(), expected);
    TextOut shortByOne(room.data(), room.size() - 1);
    shortByOne += "prefix";
    appendJsonString(shortByOne, text);
    EXPECT_TRUE(shortByOne.overflowed());
    EXPECT_EQ(shortByOne.size(), expected.size());
    EXPECT_EQ(shortByOne.text(), "");
    TextOut measured(nullptr, expected.size());
    measured += "prefix";
    appendJsonString(measured, text);
    EXPECT_FALSE(measured.overflowed());
    EXPECT_EQ(measured.size(), expected.size());
}

// Driver and board text of every odd kind, written as one JSON string: byte for byte what the
// serializer of the documents writes for it, whether whole or in two parts split anywhere
// (inside an escape or a multi-byte character too), into a string or in place.
TEST(JsonStringText, WritesWhatTheSerializerWrites) {
    std::vector<std::string> texts = {
        "",
        "plain text 0123 ~!@#$%^&*()",
        "quote \" inside",
        "\"",
        "back\\slash",
        "\\\\\"\\",
        std::string("nul\0byte", 8),
        "tab\tnew\nline\r\b\f",
        std::string("\x1f\x7f", 2),
        "\x01\x02\x0b\x0e\x10\x1a\x1b",
        "utf-8 \xc3\xa9\xe2\x82\xac \xf0\x9f\x98\x80",
        "Quorvane\xef\xbc\x88ID:7e3a\xef\xbc\x89",
        std::string("stray \xff byte", 12),
        std::string("cut \xe2\x82", 6),
        "\xe2\x82\"quote after a cut sequence",
        "\xc0\xaf overlong, \xed\xa0\x80 surrogate, \xf4\x90\x80\x80 past the range",
        "\x80\x80\x80",
        "\xc3\xa9\n\xc3",
    };
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte) {
        everyByte += static_cast<char>(byte);
    }
    texts.push_back(everyByte);
    for (const std::string& text : texts) {
        SCOPED_TRACE(dumpJson(OrderedJson(text), -1));
        const std::string expected = "prefix" + dumpJson(OrderedJson(text), -1);
        std::string whole = "prefix";
        appendJsonString(whole, text);
        EXPECT_EQ(whole, expected);
        expectWrittenInPlace(text, expected);
        for (size_t cut = 0; cut <= text.size(); ++cut) {
            std::string parts = "prefix";
            appendJsonString(parts, std::string_view(text).substr(0, cut),
                             std::string_view(text).substr(cut));
            ASSERT_EQ(parts, expected) << "split at " << cut;
        }
    }
}

}  // namespace
}  // namespace rudovad
