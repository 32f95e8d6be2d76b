// lspci -vv output: a link text must name a known generation and carry width digits that the
// output holds after "Width" and "x".
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/pcie_link.h"
#include "host_fuzz_check.h"

using namespace rudovad;
using rudovad::fuzz::check;

// Feeds arbitrary text to parsePcieLink and takes a successful result apart from left to right:
// prefix, one generation digit, the " x" separator, then the width. A false return has to leave
// the link text empty.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string listing = fuzz::textOf(data, size);
    std::string link;
    if (!parsePcieLink(listing, link)) {
        check(link.empty(), "no link text without a result");
        return 0;
    }
    check(listing.find("LnkSta:") != std::string::npos, "a link needs a link status line");
    const std::string prefix = "PCIe Gen";
    check(link.compare(0, prefix.size(), prefix) == 0, "text starts with PCIe Gen");
    // More than 11 characters means at least one width digit is there. "PCIe Gen4 x8" has 12:
    // eight of prefix, the generation, two of separator and the digit.
    check(link.size() > prefix.size() + 3, "generation and width present");
    const char generation = link[prefix.size()];
    check(generation >= '1' && generation <= '5', "generation 1 to 5");
    check(link.compare(prefix.size() + 1, 2, " x") == 0, "width follows \" x\"");
    const std::string width = link.substr(prefix.size() + 3);
    for (char c : width) {
        check(fuzz::isDigit(c), "width is digits only");
    }
    check(listing.find("x" + width) != std::string::npos, "width digits taken from the output");
    return 0;
}
