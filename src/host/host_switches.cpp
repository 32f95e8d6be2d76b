#include "host/host_switches.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/bounded.h"
#include "common/driver_contract.h"
#include "common/pci_address.h"
#include "common/vendor_tables.h"
#include "host/command_runner.h"
#include "host/driver_text.h"

namespace rudovad {

namespace {

constexpr size_t kFlagOutputSize = 10;
constexpr size_t kAddressSize = 64;
constexpr size_t kPathSize = 128;
constexpr size_t kDomainSearchLength = 8;
constexpr size_t kLongestPciAddress = 12;  // DDDD:BB:DD.F

// With more than one ':' in its first characters the address already carries its domain.
std::string withDomain(const char* bdf) {
    int colons = 0;
    for (size_t i = 0; i < kDomainSearchLength && bdf[i] != '\0'; ++i) {
        colons += bdf[i] == ':' ? 1 : 0;
    }
    char address[kAddressSize] = {};
    formatText(address, sizeof address, colons > 1 ? "%s" : "0000:%s", bdf);
    return address;
}

}  // namespace

bool isPciAddress(const char* bdf) {
    // BB:DD.F or DDDD:BB:DD.F, every field at its full width.
    if (bdf == nullptr) {
        return false;
    }
    const std::string_view text(bdf, strnlen(bdf, kLongestPciAddress + 1));
    return parsePciAddress(text, PciAddressDigits::FullWidth).has_value();
}

BoardResult enablePciDevice(const char* bdf) {
    if (!isPciAddress(bdf)) {
        return BoardResult::EnableReadFailed;
    }
    char path[kPathSize] = {};
    formatText(path, sizeof path, driver::kPciEnablePathFormat, withDomain(bdf).c_str());
    // cat PATH, into a 10-byte buffer: a flag longer than 9 characters is no flag.
    std::string content;
    char flag[kFlagOutputSize] = {};
    if (!readDriverFile(path, content) ||
        deliverOutput(CommandResult::Ok, content, flag, sizeof flag) != CommandResult::Ok) {
        return BoardResult::EnableReadFailed;
    }
    if (std::strtol(flag, nullptr, 10) != 0) {
        return BoardResult::Ok;
    }
    // echo 0x1>PATH
    return writeDriverFile(path, "0x1\n") ? BoardResult::Ok : BoardResult::EnableWriteFailed;
}

CommandResult setGttAllocProhibited(bool prohibit, const PciFunction& device) {
    const VendorDescriptor& vendor = vendorTable[static_cast<size_t>(device.vendorIndex)];
    // echo 'N' | tee DIR/prohibit_umd_gtt_alloc: tee fails when the parameter cannot be written.
    const std::string path = std::string(vendor.moduleParameterDir) + driver::kGttParameterName;
    return writeDriverFile(path, prohibit ? "1\n" : "0\n") ? CommandResult::Ok
                                                           : CommandResult::Failed;
}

}  // namespace rudovad
