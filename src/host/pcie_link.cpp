#include "host/pcie_link.h"

#include <array>
#include <memory>
#include <sstream>
#include <string>

#include "common/bounded.h"
#include "common/driver_contract.h"
#include "common/white_space.h"
#include "host/command_runner.h"
#include "host/pci_discovery.h"
#include "host/system_items.h"

namespace rudovad {

namespace {

struct LinkGeneration {
    const char* speed;  // GT/s as lspci prints it
    const char* name;
};

constexpr std::array<LinkGeneration, 5> kLinkGenerations = {{
    {"2.5", "Gen1"},
    {"5", "Gen2"},
    {"8", "Gen3"},
    {"16", "Gen4"},
    {"32", "Gen5"},
}};

const char* generationFor(const std::string& speed) {
    for (const LinkGeneration& generation : kLinkGenerations) {
        if (speed == generation.speed) {
            return generation.name;
        }
    }
    return nullptr;
}

bool isDigitAt(const std::string& line, size_t position) {
    return position < line.size() && line[position] >= '0' && line[position] <= '9';
}

// End of the run of digits starting at position.
size_t digitsEnd(const std::string& line, size_t position) {
    while (isDigitAt(line, position)) {
        ++position;
    }
    return position;
}

// Start of the digits of the leftmost "<label><space><prefix><digit>" in line, as a search
// for the pattern label\s<prefix>\d finds it; npos when there is none. A plain scan: the
// std::regex of libstdc++ recurses per character and overflows small thread stacks on long
// digit runs.
size_t findLabelledNumber(const std::string& line, const std::string& label,
                          const std::string& prefix) {
    for (size_t at = line.find(label); at != std::string::npos; at = line.find(label, at + 1)) {
        const size_t space = at + label.size();
        const size_t digits = space + 1 + prefix.size();
        // ECMAScript's \s in the classic locale is the C locale's white space.
        if (space < line.size() && isWhiteSpace(line[space]) &&
            line.compare(space + 1, prefix.size(), prefix) == 0 && isDigitAt(line, digits)) {
            return digits;
        }
    }
    return std::string::npos;
}

// What Speed\s(\d+(\.\d+)?) captures: the fraction only when a digit follows the '.'.
bool findSpeed(const std::string& line, std::string& speed) {
    const size_t start = findLabelledNumber(line, "Speed", "");
    if (start == std::string::npos) {
        return false;
    }
    size_t end = digitsEnd(line, start);
    if (end < line.size() && line[end] == '.' && isDigitAt(line, end + 1)) {
        end = digitsEnd(line, end + 1);
    }
    speed = line.substr(start, end - start);
    return true;
}

// What Width\sx(\d+) captures.
bool findWidth(const std::string& line, std::string& width) {
    const size_t start = findLabelledNumber(line, "Width", "x");
    if (start == std::string::npos) {
        return false;
    }
    width = line.substr(start, digitsEnd(line, start) - start);
    return true;
}

// Speed and width of the last link status line; false when such a line lacks either.
bool readLinkStatus(const std::string& listing, std::string& speed, std::string& width) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(driver::kLinkStatusLabel) == std::string::npos) {
            continue;
        }
        if (!findSpeed(line, speed) || !findWidth(line, width)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool parsePcieLink(const std::string& listing, std::string& link) {
    std::string speed;
    std::string width;
    if (!readLinkStatus(listing, speed, width)) {
        return false;
    }
    const char* generation = generationFor(speed);
    if (generation == nullptr) {
        return false;
    }
    link = std::string("PCIe ") + generation + " x" + width;
    return true;
}

bool readPcieLink(char* output, uint32_t outSize, const PciFunction& device) {
    // The device's block of the vendor's verbose listing, delivered into the item's buffer;
    // within one call the same run that gave discovery the memory regions.
    const std::shared_ptr<const VendorListing> listing = readVendorListing();
    if (deliverOutput(commandResult(listing->run), listingBlockOf(*listing, device.bdf), output,
                      outSize) != CommandResult::Ok) {
        return false;
    }
    std::string link;
    if (!parsePcieLink(output, link) || outSize <= link.size()) {
        return false;
    }
    return copyText(output, outSize, link.c_str());
}

}  // namespace rudovad
