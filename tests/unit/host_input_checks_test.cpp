// The checks that keep outside text out of shell command lines.
#include <gtest/gtest.h>

#include "host/host_switches.h"  // isPciAddress
#include "host/pci_discovery.h"  // isDomainPciAddress
#include "host/release_time.h"

namespace rudovad {
namespace {

TEST(HostInputChecks, DebianPackageNames) {
    struct Case {
        const char* name;
        bool valid;
    };
    // A name starts with a lower-case letter or a digit and goes on with these, plus, minus or
    // dot; one character is enough. A leading dash is refused, as a command could take such a name
    // for an option.
    const Case cases[] = {
        {"qorvgpu-dkms", true},
        {"qorvgpu", true},
        {"libstdc++6", true},
        {"qorvgpu.driver+extra-2", true},
        {"0ad", true},
        {"q", true},
        {"", false},
        {"-qorvgpu", false},
        {".qorvgpu", false},
        {"+qorvgpu", false},
        {"Qorvgpu", false},
        {"qorvgpu:amd64", false},
        {"qorvgpu/../../etc", false},
        {"qorvgpu$(touch x)", false},
        {"qorvgpu;reboot", false},
        {"qorvgpu`id`", false},
        {"qorv gpu", false},
        {"qorvgpu\"", false},
        {"qorvgpu_dkms", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isDebianPackageName(c.name), c.valid) << c.name;
    }
}

TEST(HostInputChecks, PciAddresses) {
    struct Case {
        const char* bdf;
        bool valid;
    };
    // The domain may be left out, but if present it has exactly four hex digits: one, two, three
    // or five are refused. The whole string has to match, so even a trailing blank or newline
    // fails. Only the form counts, not the range: "ff:1f.f" passes although PCI functions end at
    // 7.
    const Case cases[] = {
        {"03:00.0", true},
        {"0000:03:00.0", true},
        {"ABCD:ef:1F.7", true},
        {"0001:83:00.1", true},
        {"", false},
        {"3:00.0", false},
        {"03:00", false},
        {"03:00.", false},
        {"03:00.00", false},
        {"00000:03:00.0", false},
        {"0000:03:00.0 ", false},
        {"0000:03:00.0;reboot", false},
        {"0000:03:00.0/../../x", false},
        {"$(id):00.0", false},
        {"0000:g3:00.0", false},
        {"0000-03-00.0", false},
        {"0000:03:00.0\n", false},
        {"03.00:0", false},
        {"0000.03:00.0", false},
        {"0000:03:00:0", false},
        {"0000:03.00.0", false},
        {"000g:03:00.0", false},
        {"03:00.g", false},
        {"0:03:00.0", false},
        {"00:03:00.0", false},
        {"000:03:00.0", false},
        {"0000:03:00.0.0", false},
        {"0000:0000:03:00.0", false},
        {":03:00.0", false},
        {"03:00.0:", false},
        {"\xd9\xa0\xd9\xa0:00.0", false},
        {"ff:1f.f", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPciAddress(c.bdf), c.valid) << c.bdf;
    }
    // A null pointer is an accepted input and simply no address.
    EXPECT_FALSE(isPciAddress(nullptr));
}

// The start of a listing line: a full address with its domain, whatever follows it.
TEST(HostInputChecks, ListingLineStartsWithADomainAddress) {
    struct Case {
        const char* line;
        bool starts;
    };
    // Only the first twelve characters decide, the length of "0000:03:00.0". The tail in
    // "abcd:EF:1f.7x" is therefore accepted here, where isPciAddress takes no trailing text, and a
    // true answer says nothing about the rest of the line. "0:003:00.0 0300" is long enough but
    // has its first colon at index 1 instead of 4.
    const Case cases[] = {
        {"0000:03:00.0 0300: 7e3a:a300", true},
        {"0000:03:00.0", true},
        {"abcd:EF:1f.7x", true},
        {"03:00.0 0300: 7e3a:a300", false},
        {"0000:03:00;0 0300", false},
        {"0000:03:0", false},  // shorter than an address: read only to its end
        {"", false},
        {"0:003:00.0 0300", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isDomainPciAddress(c.line), c.starts) << c.line;
    }
}

}  // namespace
}  // namespace rudovad
