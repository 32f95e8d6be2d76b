// Finds the supported GPUs on the PCI bus with lspci.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/pci_function.h"
#include "host/command_runner.h"

namespace rudovad {

// lspci -vv -d VENDOR:: the verbose listing of every function of the vendor, one block per
// function. Discovery reads the memory regions from it and the PCIe link item the link, so within
// one call it runs once whatever the number of GPUs.
ProgramCall vendorListingCall();

// The blocks of a verbose listing by function address in domain form (DDDD:BB:DD.F). A block
// runs from a line that starts with an address (with its domain or, as lspci prints domain 0000,
// without it) to the next such line. An address listed twice keeps its first block.
using ListingBlocks = std::unordered_map<std::string, std::string>;
void splitVerboseListing(const std::string& listing, ListingBlocks& blocks);

// The vendor's verbose listing as one call reads it: how its run ended (its output is in the
// blocks) and each function's block.
struct VendorListing {
    ProgramRun run;
    ListingBlocks blocks;
};

// Within a ReadOnceScope the listing is run and split once, and every reader shares it; a reader
// of a listing that gave no answer counts as a read that did not happen (common/failed_reads.h).
// Outside a scope each reading runs it.
std::shared_ptr<const VendorListing> readVendorListing();

// The block of bdf in the listing; empty when the listing has none, as lspci -s prints nothing
// for an address it does not know.
const std::string& listingBlockOf(const VendorListing& listing, const std::string& bdf);

// Appends one record per line of the lspci listing that names a supported GPU, in listing
// order: its address, model row and ordinal (counted from 0 in this listing); its region
// addresses stay 0. A line naming an address listed before is passed over.
void parsePciListing(const std::string& listing, std::vector<PciFunction>& records);

// The first two lines of the region command's output as hexadecimal bases; an address without
// its line is left as it is.
void parseRegionAddresses(const std::string& output, std::array<uint64_t, 2>& regionAddress);

// The first two Region lines of a device's verbose listing: their bases as the region command
// prints them (parseRegionAddresses), and the sizes of those that are memory regions (0 for an
// I/O region, a missing line or a line without its size).
void parseRegions(const std::string& verbose, std::array<uint64_t, 2>& regionAddress,
                  std::array<uint64_t, 2>& regionSize);

// Forgets the regions (address and size 0, so the board is never reached) of every record with
// a memory region whose address is not a multiple of its size, or that overlaps another region
// of its own or of another record: such a region cannot be the GPU's own memory.
void setAsideUnusableRegions(std::vector<PciFunction>& records);

// Appends one record per supported GPU in lspci order; true when at least one was recorded.
bool scanPciDevices(std::vector<PciFunction>& records);

// True when text begins with a PCI address DDDD:BB:DD.F in hexadecimal (12 characters).
bool isDomainPciAddress(const char* text);

}  // namespace rudovad
