// rudovad-flash's parts that the machine tests reach only through a few values: versions read
// on one scale and SHA-256 digests as a person types and reads them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "digest.h"
#include "firmware_version.h"

namespace rudovad::flashtool {
namespace {

TEST(FlashFirmwareVersion, ReadsTheNumericPartsOfEachForm) {
    struct Case {
        const char* text;
        std::optional<std::vector<uint32_t>> parts;
    };
    // Reading stops at the first hyphen, and a part spelled "rev3" counts as 3. Everything before
    // the hyphen must be made up of valid parts: an empty part, a letter in front, a trailing
    // space or nine parts give no version, not a shortened one.
    const Case cases[] = {
        {"2.4.1", std::vector<uint32_t>{2, 4, 1}},
        {"2.4.1.17", std::vector<uint32_t>{2, 4, 1, 17}},
        {"2.4.1.17-firmware_hw-V1-2-20240312_cm-CU-1-4", std::vector<uint32_t>{2, 4, 1, 17}},
        {"2.4.rev3.17", std::vector<uint32_t>{2, 4, 3, 17}},
        {"1.1.3", std::vector<uint32_t>{1, 1, 3}},
        {"7", std::vector<uint32_t>{7}},
        {"", std::nullopt},
        {"-firmware_hw", std::nullopt},
        {"2..1", std::nullopt},
        {"2.4.", std::nullopt},
        {"v2.4", std::nullopt},
        {"2.4.1 ", std::nullopt},
        {"1234567890.1", std::nullopt},  // more than 32 bits can hold safely
        {"1.2.3.4.5.6.7.8.9", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<FirmwareVersion> version = parseFirmwareVersion(c.text);
        // Stops the test on a mismatch, so below it a parsed version always has expected parts to
        // be compared with.
        ASSERT_EQ(version.has_value(), c.parts.has_value()) << c.text;
        if (version) {
            EXPECT_EQ(version->parts, *c.parts) << c.text;
        }
    }
    // The version's text is rebuilt from its numbers, which drops the suffix, the leading zero and
    // the "rev".
    EXPECT_EQ(parseFirmwareVersion("2.4.1.17-firmware_hw")->text, "2.4.1.17");
    EXPECT_EQ(parseFirmwareVersion("02.4.rev1")->text, "2.4.1");
}

TEST(FlashFirmwareVersion, ComparesPartByPartOverTheSharedParts) {
    struct Case {
        const char* a;
        const char* b;
        VersionOrder order;
    };
    const Case cases[] = {
        {"2.4.1", "2.4.1.17-firmware_hw-x", VersionOrder::Same},
        {"2.4.1.17", "2.4.1.17", VersionOrder::Same},
        {"2.4.2.3", "2.4.1.17", VersionOrder::Newer},
        {"2.3.9.40", "2.4.1.17", VersionOrder::Older},
        {"2.4.1.18", "2.4.1.17", VersionOrder::Newer},
        {"2.10", "2.9.99", VersionOrder::Newer},  // numbers, not text
        {"3", "2.99.99.99", VersionOrder::Newer},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersions(*parseFirmwareVersion(c.a), *parseFirmwareVersion(c.b)), c.order)
            << c.a << " against " << c.b;
    }
}

TEST(FlashDigest, Sha256OfKnownTexts) {
    auto bytes = [](const std::string& text) {
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    // Empty input is valid and has a digest of its own; it is not an error.
    EXPECT_EQ(sha256Hex(bytes("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex(bytes("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Accepted digests come back in lower case, the form sha256Hex produces, so the two can be
// compared as plain strings.
TEST(FlashDigest, ParsesSixtyFourHexDigitsInEitherCase) {
    const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(parseSha256(lower), lower);
    EXPECT_EQ(parseSha256("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"),
              lower);
    // 63 and 65 digits fail on length alone. The "g" replaces the first digit, so that text has
    // the right length and fails only on its character.
    EXPECT_EQ(parseSha256(lower.substr(1)), std::nullopt);
    EXPECT_EQ(parseSha256(lower + "0"), std::nullopt);
    EXPECT_EQ(parseSha256("g" + lower.substr(1)), std::nullopt);
    EXPECT_EQ(parseSha256(""), std::nullopt);
}

}  // namespace
}  // namespace rudovad::flashtool
