#include "host/pci_discovery.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/bounded.h"
#include "common/driver_contract.h"
#include "common/vendor_tables.h"
#include "host/command_runner.h"

namespace rudovad {

namespace {

constexpr unsigned int kOutputSize = 1024;
constexpr size_t kBdfLength = 12;

uint64_t leadingHex(const std::string& line) {
    uint64_t value = 0;
    for (char c : line) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return value;
}

// The device ID of the vendor:device pair: the 4 characters after the last ':'.
std::string modelKey(const std::string& line) {
    size_t colon = line.rfind(':');
    if (colon == std::string::npos) {
        return line.substr(0, 4);
    }
    return line.substr(colon + 1, 4);
}

void readRegionAddresses(PciScanRecord& record) {
    char command[kMaxCommandLength + 1] = {};
    formatText(command, sizeof command, driver::kPciRegionCommandFormat, record.bdf.c_str());
    char output[kOutputSize] = {};
    if (runCommand(command, output, sizeof output) != kCommandOk) {
        return;
    }
    parseRegionAddresses(output, record.regionAddress);
}

}  // namespace

bool isDomainPciAddress(const char* text) {
    // DDDD:BB:DD.F
    static constexpr char kShape[] = "hhhh:hh:hh.h";
    for (size_t i = 0; i < kBdfLength; ++i) {
        char c = text[i];
        if (kShape[i] == 'h') {
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                return false;
            }
        } else if (c != kShape[i]) {
            return false;
        }
    }
    return true;
}

void parseRegionAddresses(const std::string& output, std::array<uint64_t, 2>& regionAddress) {
    std::istringstream lines(output);
    std::string line;
    // A single Region line leaves the second address as it was.
    for (size_t region = 0; region < regionAddress.size() && std::getline(lines, line); ++region) {
        regionAddress[region] = leadingHex(line);
    }
}

void parsePciListing(const std::string& listing, std::vector<PciScanRecord>& records) {
    const VendorDescriptor& vendor = vendorTable[0];
    std::istringstream lines(listing);
    std::string line;
    int32_t count = 0;
    while (std::getline(lines, line)) {
        // The address goes into later shell commands: only a well-formed one is taken.
        if (line.size() < kBdfLength || !isDomainPciAddress(line.c_str())) {
            continue;
        }
        std::string key = modelKey(line);
        for (uint32_t model = 0; model < kModelCount; ++model) {
            if (key == vendor.deviceIds[model]) {
                PciScanRecord record;
                record.bdf = line.substr(0, kBdfLength);
                record.vendorIndex = 0;
                record.modelIndex = model;
                record.deviceIndex = count++;
                records.push_back(std::move(record));
                break;
            }
        }
    }
}

bool scanPciDevices(std::vector<PciScanRecord>& records) {
    char command[kMaxCommandLength + 1] = {};
    formatText(command, sizeof command, driver::kPciListCommandFormat, vendorTable[0].vendorId);
    char output[kOutputSize] = {};
    if (runCommand(command, output, sizeof output) == kCommandOk) {
        parsePciListing(output, records);
        for (PciScanRecord& record : records) {
            readRegionAddresses(record);
        }
    }
    return !records.empty();
}

}  // namespace rudovad
