#include "host/pci_discovery.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/bounded.h"
#include "common/driver_contract.h"
#include "common/failed_reads.h"
#include "common/pci_address.h"
#include "common/vendor_tables.h"
#include "host/command_runner.h"
#include "host/read_once_scope.h"
#include "host/text_filters.h"

namespace rudovad {

namespace {

// The verbose listing of the vendor's functions, kept whole: room for 256 functions of up to
// 64 KiB each, or thousands of the few kilobytes lspci -vv prints for a GPU.
constexpr size_t kVendorListingCap = 256 * 64 * 1024;
// The key of the split listing among what one call derives from its reading.
constexpr char kVendorListingKey[] = "vendor verbose listing";
// The region bases as the specified command delivers them: at most 1023 characters and the
// final newline.
constexpr size_t kRegionOutputSize = 1024;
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

// "[size=64M]" of a Region line: the size in bytes, 0 when the line has none.
uint64_t regionSizeOf(const std::string& line) {
    static constexpr char kLabel[] = "[size=";
    const size_t at = line.find(kLabel);
    if (at == std::string::npos) {
        return 0;
    }
    uint64_t value = 0;
    size_t i = at + sizeof kLabel - 1;
    const size_t firstDigit = i;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        if (value > (UINT64_MAX - 9) / 10) {
            return 0;
        }
        value = value * 10 + static_cast<uint64_t>(line[i] - '0');
    }
    if (i == firstDigit || i >= line.size()) {
        return 0;
    }
    static constexpr char kUnits[] = "KMGT";
    unsigned shift = 0;
    if (const char* unit = std::strchr(kUnits, line[i]); unit != nullptr && line[i] != '\0') {
        shift = 10u * static_cast<unsigned>(unit - kUnits + 1);
        ++i;
    }
    if (i >= line.size() || line[i] != ']' || value > (UINT64_MAX >> shift)) {
        return 0;
    }
    return value << shift;
}

bool gaveAnswer(const ProgramRun& run) {
    return run.end != ProgramEnd::SpawnFailed && run.end != ProgramEnd::TimedOut;
}

// The address a block's first line starts with, in domain form; empty when the line starts none.
std::string blockAddress(const std::string& line) {
    static constexpr char kDomainZero[] = "0000:";
    static constexpr size_t kShortLength = kBdfLength - (sizeof kDomainZero - 1);
    auto endsAt = [&line](size_t length) {
        return line.size() == length || (line.size() > length && line[length] == ' ');
    };
    if (endsAt(kBdfLength) && isDomainPciAddress(line.c_str())) {
        return line.substr(0, kBdfLength);
    }
    if (endsAt(kShortLength)) {
        std::string address = kDomainZero + line.substr(0, kShortLength);
        if (isDomainPciAddress(address.c_str())) {
            return address;
        }
    }
    return {};
}

VendorListing runVendorListing() {
    VendorListing listing;
    listing.run = runProgram(vendorListingCall());
    // The blocks hold the text; the run keeps only how it ended.
    const std::string text = std::move(listing.run.output);
    listing.run.output = std::string();
    std::string noInput;
    if (pipelineInput(listing.run, noInput)) {
        splitVerboseListing(text, listing.blocks);
    }
    return listing;
}

void readRegions(std::vector<PciFunction>& records) {
    if (records.empty()) {
        return;
    }
    const std::shared_ptr<const VendorListing> listing = readVendorListing();
    const bool answered = gaveAnswer(listing->run);
    for (PciFunction& record : records) {
        record.listingAnswered = answered;
        if (answered) {
            parseRegions(listingBlockOf(*listing, record.bdf), record.regionAddress,
                         record.regionSize);
        }
    }
}

}  // namespace

ProgramCall vendorListingCall() {
    return ProgramCall{{"lspci", "-vv", "-d", std::string(vendorTable[0].vendorId) + ":"},
                       kVendorListingCap};
}

void splitVerboseListing(const std::string& listing, ListingBlocks& blocks) {
    std::string* block = nullptr;
    size_t start = 0;
    while (start < listing.size()) {
        const size_t newline = listing.find('\n', start);
        const size_t lineEnd = newline == std::string::npos ? listing.size() : newline;
        const size_t end = newline == std::string::npos ? listing.size() : newline + 1;
        // Inside a block every line but the first is indented or empty: only a line that
        // starts with a hexadecimal digit can begin the next one.
        if (std::isxdigit(static_cast<unsigned char>(listing[start]))) {
            const std::string address = blockAddress(listing.substr(start, lineEnd - start));
            if (!address.empty()) {
                const auto placed = blocks.emplace(address, std::string());
                block = placed.second ? &placed.first->second : nullptr;
            }
        }
        if (block != nullptr) {
            block->append(listing, start, end - start);
        }
        start = end;
    }
}

std::shared_ptr<const VendorListing> readVendorListing() {
    ReadOnceScope* scope = ReadOnceScope::active();
    if (scope == nullptr) {
        return std::make_shared<const VendorListing>(runVendorListing());
    }
    bool ranNow = false;
    std::shared_ptr<const VendorListing> listing =
        scope->derived<VendorListing>(kVendorListingKey, [&ranNow] {
            ranNow = true;
            return runVendorListing();
        });
    // The run itself counted its failure once; each later reader learns of it too.
    if (!ranNow && !gaveAnswer(listing->run)) {
        noteFailedRead();
    }
    return listing;
}

const std::string& listingBlockOf(const VendorListing& listing, const std::string& bdf) {
    static const std::string kNoBlock;
    const auto found = listing.blocks.find(bdf);
    return found != listing.blocks.end() ? found->second : kNoBlock;
}

bool isDomainPciAddress(const char* text) {
    // DDDD:BB:DD.F; a shorter text is read only up to its end.
    const std::string_view start(text, strnlen(text, kBdfLength));
    const auto address = parsePciAddress(start, PciAddressDigits::FullWidth);
    return address && address->domainGiven;
}

void parseRegions(const std::string& verbose, std::array<uint64_t, 2>& regionAddress,
                  std::array<uint64_t, 2>& regionSize) {
    // The device's verbose block | grep 'Region' | sed 's/^.*Memory at //' | awk '{print $1}'
    const FilterOutput regionLines = grepLines(verbose, "Region");
    const FilterOutput bases =
        awkPrintField(sedDeleteThroughLast(regionLines.text, "Memory at ").text, 1);
    // The bases came through a 1024-byte buffer: a longer output leaves both unknown.
    if (bases.text.size() > kRegionOutputSize) {
        return;
    }
    parseRegionAddresses(bases.text, regionAddress);
    std::istringstream lines(regionLines.text);
    std::string line;
    for (size_t region = 0; region < regionSize.size() && std::getline(lines, line); ++region) {
        // Only a memory region has a size the board may be reached through.
        const bool memory = line.find("Memory at ") != std::string::npos;
        regionSize[region] = memory ? regionSizeOf(line) : 0;
    }
}

void parseRegionAddresses(const std::string& output, std::array<uint64_t, 2>& regionAddress) {
    std::istringstream lines(output);
    std::string line;
    // A single Region line leaves the second address as it was.
    for (size_t region = 0; region < regionAddress.size() && std::getline(lines, line); ++region) {
        regionAddress[region] = leadingHex(line);
    }
}

void parsePciListing(const std::string& listing, std::vector<PciFunction>& records) {
    std::istringstream lines(listing);
    std::string line;
    int32_t count = 0;
    // One function is one GPU, however often the listing names it.
    std::unordered_set<std::string> listed;
    while (std::getline(lines, line)) {
        // The address goes into later shell commands: only a well-formed one is taken.
        if (line.size() < kBdfLength || !isDomainPciAddress(line.c_str())) {
            continue;
        }
        std::string key = modelKey(line);
        for (uint32_t model = 0; model < kModelCount; ++model) {
            if (key == kModels[model].deviceId) {
                if (!listed.insert(line.substr(0, kBdfLength)).second) {
                    break;
                }
                PciFunction record;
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

void setAsideUnusableRegions(std::vector<PciFunction>& records) {
    struct Span {
        uint64_t start;
        uint64_t end;  // one past the last byte
        size_t record;
    };
    std::vector<bool> unusable(records.size(), false);
    std::vector<Span> spans;
    for (size_t i = 0; i < records.size(); ++i) {
        for (size_t region = 0; region < records[i].regionAddress.size(); ++region) {
            const uint64_t base = records[i].regionAddress[region];
            const uint64_t size = records[i].regionSize[region];
            if (base == 0 || size == 0) {
                continue;  // no memory region to reach the board through anyway
            }
            if (base % size != 0 || base + size < base) {
                unusable[i] = true;
                continue;
            }
            spans.push_back({base, base + size, i});
        }
    }
    // Sorted by start, a span overlaps another exactly when it starts before the furthest end
    // of those before it or ends after the start of the next one.
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    uint64_t furthestEnd = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        const bool overlapsEarlier = i > 0 && spans[i].start < furthestEnd;
        const bool overlapsNext = i + 1 < spans.size() && spans[i + 1].start < spans[i].end;
        if (overlapsEarlier || overlapsNext) {
            unusable[spans[i].record] = true;
        }
        furthestEnd = std::max(furthestEnd, spans[i].end);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        if (unusable[i]) {
            records[i].regionAddress = {};
            records[i].regionSize = {};
        }
    }
}

bool scanPciDevices(std::vector<PciFunction>& records) {
    // Within a call the listings end in the call's first part: a verbose listing not done by
    // then gives no answer in this call, and its other programs keep the rest of its time.
    std::optional<ReadOnceScope::ProgramsEndBy> listingBound;
    if (const ReadOnceScope* scope = ReadOnceScope::active()) {
        listingBound.emplace(scope->started() + driver::kDiscoveryTimeLimit);
    }
    // lspci -Dn | grep VENDOR:
    std::string listing;
    if (!pipelineInput(runProgram({{"lspci", "-Dn"}, driver::kPciListingCap}), listing)) {
        return false;
    }
    const FilterOutput functions = grepLines(listing, std::string(vendorTable[0].vendorId) + ":");
    if (functions.status != 0) {
        return false;
    }
    parsePciListing(functions.text, records);
    readRegions(records);
    setAsideUnusableRegions(records);
    return !records.empty();
}

}  // namespace rudovad
