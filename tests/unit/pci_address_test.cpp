/*
 * Checks that PCI address text is parsed under two digit rules, written back in one canonical
 * form, and then measured against the limits of the bus. Parsing and limits are separate steps:
 * the parser judges digits and separators only, so an address can parse well and still lie outside
 * the bus. Both tests are tables, and a new form needs only a new row.
 */
#include "common/pci_address.h"

#include <gtest/gtest.h>

#include <string>

namespace rudovad {
namespace {

// FullWidth wants every digit, so 3:0.0 is refused; UpToFullWidth accepts fewer digits and pads
// them, so a:3:0.7 becomes 000a:03:00.7, but still refuses an empty part or one digit too many.
constexpr PciAddressDigits kFull = PciAddressDigits::FullWidth;
constexpr PciAddressDigits kUpTo = PciAddressDigits::UpToFullWidth;

TEST(PciAddress, FormsPerDigitRule) {
    struct Case {
        std::string text;
        PciAddressDigits digits;
        const char* canonical;  // nullptr: not an address of that form
        bool domainGiven;
    };
    const Case cases[] = {
        {"0000:03:00.0", kFull, "0000:03:00.0", true},
        {"03:00.0", kFull, "0000:03:00.0", false},
        {"ABCD:Ef:1a.F", kFull, "abcd:ef:1a.f", true},
        {"ff:ff.f", kFull, "0000:ff:ff.f", false},  // digit counts only, no bus limits
        {"3:0.0", kFull, nullptr, false},
        {"0:03:00.0", kFull, nullptr, false},
        {"00000:03:00.0", kFull, nullptr, false},
        {"03:00.00", kFull, nullptr, false},
        {"0000:03:00.0 ", kFull, nullptr, false},
        {"0000:03:00.0\n", kFull, nullptr, false},
        {"0000:03:00.0.0", kFull, nullptr, false},
        {"0000:0000:03:00.0", kFull, nullptr, false},
        {"0000:03:00:0", kFull, nullptr, false},
        {"0000:03.00.0", kFull, nullptr, false},
        {"03.00:0", kFull, nullptr, false},
        {":03:00.0", kFull, nullptr, false},
        {"03:00.0:", kFull, nullptr, false},
        {"0000:g3:00.0", kFull, nullptr, false},
        {std::string("03:0\0.0", 7), kFull, nullptr, false},
        {"", kFull, nullptr, false},
        {"3:0.0", kUpTo, "0000:03:00.0", false},
        {"a:3:0.7", kUpTo, "000a:03:00.7", true},
        {"0000:83:1F.7", kUpTo, "0000:83:1f.7", true},
        {"100:00.0", kUpTo, nullptr, false},
        {"00000:03:00.0", kUpTo, nullptr, false},
        {"03:00.", kUpTo, nullptr, false},
        {"03:.0", kUpTo, nullptr, false},
        {"03:00.00", kUpTo, nullptr, false},
        {"-1:00.0", kUpTo, nullptr, false},
    };
    for (const Case& c : cases) {
        const auto address = parsePciAddress(c.text, c.digits);
        // Stops at the first row that is wrongly accepted or refused; the checks below then run
        // only for rows with an address.
        ASSERT_EQ(address.has_value(), c.canonical != nullptr) << c.text;
        if (address) {
            EXPECT_EQ(canonicalPciAddress(*address), c.canonical) << c.text;
            // A missing domain is written as 0000 in the canonical text, so only this flag tells
            // 03:00.0 from 0000:03:00.0.
            EXPECT_EQ(address->domainGiven, c.domainGiven) << c.text;
        }
    }
}

TEST(PciAddress, LimitsOfTheBus) {
    struct Case {
        const char* text;
        bool within;
    };
    // The device goes up to 1f and the function up to 7: 20 is 32, one above 31, and function 8 is
    // one too many.
    const Case cases[] = {
        {"00:1f.7", true},  {"ff:00.0", true},  {"00:20.0", false},
        {"00:00.8", false}, {"00:ff.f", false},
    };
    for (const Case& c : cases) {
        const auto address = parsePciAddress(c.text, kFull);
        ASSERT_TRUE(address.has_value()) << c.text;
        EXPECT_EQ(withinPciLimits(*address), c.within) << c.text;
    }
}

}  // namespace
}  // namespace rudovad
