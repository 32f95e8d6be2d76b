#include "host/pcie_link.h"

#include <array>
#include <regex>
#include <sstream>
#include <string>

#include "common/bounded.h"
#include "common/driver_contract.h"
#include "host/command_runner.h"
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

const std::regex& speedPattern() {
    static const std::regex pattern(R"(Speed\s(\d+(\.\d+)?))", std::regex::ECMAScript);
    return pattern;
}

const std::regex& widthPattern() {
    static const std::regex pattern(R"(Width\sx(\d+))", std::regex::ECMAScript);
    return pattern;
}

// Speed and width of the last link status line; false when such a line lacks either.
bool readLinkStatus(const std::string& listing, std::string& speed, std::string& width) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(driver::kLinkStatusLabel) == std::string::npos) {
            continue;
        }
        std::smatch match;
        if (!std::regex_search(line, match, speedPattern())) {
            return false;
        }
        speed = match[1].str();
        if (!std::regex_search(line, match, widthPattern())) {
            return false;
        }
        width = match[1].str();
    }
    return true;
}

}  // namespace

bool parsePcieLink(const std::string& listing, std::string& link) {
    std::string speed;
    std::string width;
    try {
        if (!readLinkStatus(listing, speed, width)) {
            return false;
        }
    } catch (const std::regex_error&) {
        // The matcher gives up on pathological input; the item then has no value.
        return false;
    }
    const char* generation = generationFor(speed);
    if (generation == nullptr) {
        return false;
    }
    link = std::string("PCIe ") + generation + " x" + width;
    return true;
}

bool getPcieLink(char*, char* output, uint32_t outSize, DeviceInfo& device) {
    // lspci -vv -s BDF, its output delivered into the item's buffer.
    if (runCommand({{"lspci", "-vv", "-s", device.bdf}}, output, outSize) != kCommandOk) {
        return false;
    }
    std::string link;
    if (!parsePcieLink(output, link) || outSize <= link.size()) {
        return false;
    }
    return copyText(output, outSize, link.c_str());
}

}  // namespace rudovad
