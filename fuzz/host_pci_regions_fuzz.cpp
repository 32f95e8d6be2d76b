// The region command's output: the first two lines become the two bases, read as leading
// hexadecimal digits; an address without its line keeps its value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/pci_discovery.h"
#include "host_fuzz_check.h"

using namespace rudovad;
using rudovad::fuzz::check;

namespace {

constexpr uint64_t kUntouched = 0x5a5a5a5a5a5a5a5aull;

bool isHexDigit(char c) {
    return fuzz::isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The leading hexadecimal digits of a line, as a number when they fit 64 bits.
void checkLine(const std::string& line, uint64_t address) {
    size_t digits = 0;
    while (digits < line.size() && isHexDigit(line[digits])) {
        ++digits;
    }
    if (digits == 0) {
        check(address == 0, "a line without leading hexadecimal digits gives 0");
    } else if (digits <= 16) {
        const uint64_t expected = std::strtoull(line.substr(0, digits).c_str(), nullptr, 16);
        check(address == expected, "address is the line's leading hexadecimal number");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string output = fuzz::textOf(data, size);
    std::array<uint64_t, 2> addresses = {kUntouched, kUntouched};
    parseRegionAddresses(output, addresses);

    const size_t lines = fuzz::lineCount(output);
    size_t start = 0;
    for (size_t region = 0; region < addresses.size(); ++region) {
        if (region >= lines) {
            check(addresses[region] == kUntouched, "an address without its line is left alone");
            continue;
        }
        size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        checkLine(output.substr(start, end - start), addresses[region]);
        start = end + 1;
    }
    return 0;
}
