// The lspci listings of the vendor's functions. Of the plain listing every record must come from
// one listing line, with a well-formed address, a known model and consecutive ordinals; the
// verbose listing splits into blocks of the text itself, each under the address it begins with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/vendor_tables.h"
#include "host/pci_discovery.h"
#include "host_fuzz_check.h"

using namespace rudovad;
using rudovad::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string listing = fuzz::textOf(data, size);
    std::vector<PciFunction> records;
    parsePciListing(listing, records);

    check(records.size() <= fuzz::lineCount(listing), "no more records than lines");
    for (size_t i = 0; i < records.size(); ++i) {
        const PciFunction& record = records[i];
        check(record.deviceIndex == static_cast<int32_t>(i), "ordinals count from 0 in order");
        check(record.vendorIndex == 0, "vendor row 0");
        check(record.modelIndex < kModelCount, "known model row");
        check(record.bdf.size() == 12 && isDomainPciAddress(record.bdf.c_str()),
              "address of the form DDDD:BB:DD.F");
        check(listing.find(record.bdf) != std::string::npos, "address taken from the listing");
        check(listing.find(kModels[record.modelIndex].deviceId) != std::string::npos,
              "device ID taken from the listing");
        check(record.regionAddress[0] == 0 && record.regionAddress[1] == 0,
              "region addresses not yet read");
    }

    ListingBlocks blocks;
    splitVerboseListing(listing, blocks);
    size_t blockBytes = 0;
    for (const auto& [address, block] : blocks) {
        check(address.size() == 12 && isDomainPciAddress(address.c_str()),
              "block address of the form DDDD:BB:DD.F");
        const bool withDomain = block.compare(0, address.size(), address) == 0;
        const bool withoutDomain =
            address.compare(0, 5, "0000:") == 0 && block.compare(0, 7, address, 5, 7) == 0;
        check(withDomain || withoutDomain, "a block begins with its address");
        check(listing.find(block) != std::string::npos, "a block is a piece of the listing");
        blockBytes += block.size();
    }
    check(blockBytes <= listing.size(), "no text in two blocks");
    return 0;
}
