#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"

namespace rudovad {
namespace {

// The writer gives the serializer's compact text for every kind of value, the strings it
// writes itself and the ones it hands on alike.
TEST(CompactJsonWriter, WritesWhatTheSerializerWrites) {
    const std::vector<std::string> texts = {
        "",
        "plain text 0123 ~!@#$%^&*()",
        "quote \" inside",
        "back\\slash",
        std::string("nul\0byte", 8),
        "tab\tnew\nline\r\b\f",
        std::string("\x1f\x7f", 2),
        "utf-8 \xc3\xa9\xe2\x82\xac",
        std::string("stray \xff byte", 12),
        std::string("cut \xe2\x82", 6),
    };
    std::vector<OrderedJson> values = {
        nullptr, true, 12, -3.5, OrderedJson::object(), OrderedJson::array()};
    for (const std::string& text : texts) {
        values.emplace_back(text);
        OrderedJson object = OrderedJson::object();
        object[text] = text;
        object["second"] = OrderedJson::array({text, nullptr, OrderedJson::object()});
        values.push_back(object);
    }
    values.push_back(values);  // everything above, nested in one array
    for (const OrderedJson& value : values) {
        std::string out = "prefix";
        CompactJsonWriter writer(out);
        writer.write(value);
        EXPECT_EQ(out, "prefix" + dumpJson(value, -1)) << dumpJson(value, -1);
    }
}

TEST(CompactJsonWriter, MemberNamesAreStrings) {
    std::string out;
    CompactJsonWriter writer(out);
    writer.writeString("bdf");
    writer.writeString("a\"b");
    EXPECT_EQ(out, "\"bdf\"\"a\\\"b\"");
}

}  // namespace
}  // namespace rudovad
