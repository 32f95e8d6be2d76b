#include "sim/capture/anonymize.h"

#include <openssl/sha.h>

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "board/board_info_block.h"
#include "board/board_info_json.h"
#include "host/pci_discovery.h"

namespace rudovad::sim {

namespace {

using Digest = std::array<uint8_t, SHA256_DIGEST_LENGTH>;

// Keys of the entries that name one board: its serial and part numbers.
constexpr const char* kIdentifyingKeys[] = {"SN", "HW_SN", "HW_PRODUCT_NUMBER"};
constexpr size_t kBdfLength = 12;
// Shorter values are replaced only where they stand whole (a block entry, a quoted document
// value), never inside other text.
constexpr size_t kShortestReplacedInText = 4;

Digest sha256(const std::string& text) {
    Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return digest;
}

// The bytes of SHA-256(seed), SHA-256(seed + "#1"), ... one after the other.
class DigestStream {
  public:
    explicit DigestStream(std::string seed) : seed_(std::move(seed)), block_(sha256(seed_)) {}
    uint8_t next() {
        if (used_ == block_.size()) {
            block_ = sha256(seed_ + "#" + std::to_string(++round_));
            used_ = 0;
        }
        return block_[used_++];
    }

  private:
    std::string seed_;
    Digest block_;
    size_t used_ = 0;
    unsigned round_ = 0;
};

// The text of a value as the library shows it: up to the first NUL byte.
std::string shownText(const std::string& value) {
    return value.substr(0, value.find('\0'));
}

std::string shapedLike(const std::string& text, DigestStream& stream) {
    std::string out = text;
    for (char& c : out) {
        if (c >= '0' && c <= '9') {
            c = static_cast<char>('0' + stream.next() % 10);
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>('A' + stream.next() % 26);
        } else if (c >= 'a' && c <= 'z') {
            c = static_cast<char>('a' + stream.next() % 26);
        }
    }
    return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty() || from == to) {
        return text;
    }
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The text as nlohmann's writer quotes it, as the documents hold their values; empty when
// it cannot be written (not UTF-8).
std::string quoted(const std::string& text) {
    try {
        return nlohmann::ordered_json(text).dump();
    } catch (const nlohmann::json::exception&) {
        return "";
    }
}

struct StandIns {
    std::map<std::string, std::string> addresses;  // full BDF -> stand-in
    std::map<std::string, std::string> values;     // value as shown -> stand-in
};

// One pass over text: each full address of the map is replaced, so that a stand-in that
// happens to equal another original is never replaced again.
std::string replaceAddresses(const std::string& text, const StandIns& standIns) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        if (text.size() - at >= kBdfLength) {
            auto it = standIns.addresses.find(text.substr(at, kBdfLength));
            if (it != standIns.addresses.end()) {
                out += it->second;
                at += kBdfLength;
                continue;
            }
        }
        out += text[at++];
    }
    return out;
}

// lspci -vv -s starts a device's lines with the address without its domain 0000.
std::string replaceShortAddresses(const std::string& text, const StandIns& standIns) {
    std::string out = text;
    for (const auto& [original, standIn] : standIns.addresses) {
        if (original.compare(0, 5, "0000:") != 0) {
            continue;
        }
        const std::string shortForm = original.substr(5);
        const std::string shortStandIn = standIn.substr(5);
        if (out.compare(0, shortForm.size(), shortForm) == 0) {
            out.replace(0, shortForm.size(), shortStandIn);
        }
        out = replaceAll(out, "\n" + shortForm + " ", "\n" + shortStandIn + " ");
    }
    return out;
}

// In raw text every occurrence of a long enough value; in a document only whole quoted
// values, as the library writes them, so no other item of it changes.
std::string replaceValues(std::string text, const StandIns& standIns, bool document) {
    for (const auto& [original, standIn] : standIns.values) {
        if (document) {
            text = replaceAll(text, quoted(original), quoted(standIn));
        } else if (original.size() >= kShortestReplacedInText) {
            text = replaceAll(text, original, standIn);
        }
    }
    return text;
}

std::string anonymizedText(const std::string& text, const StandIns& standIns,
                           bool document = false) {
    return replaceValues(replaceAddresses(text, standIns), standIns, document);
}

void collectAddresses(const Capture& capture, StandIns& standIns) {
    std::vector<std::string> addresses;
    for (const GpuDesc& gpu : capture.machine.gpus) {
        addresses.push_back(gpu.bdf);
    }
    if (capture.machine.rawListing) {
        const std::string& listing = *capture.machine.rawListing;
        for (size_t at = 0; at < listing.size(); at = listing.find('\n', at) + 1) {
            if (listing.size() - at >= kBdfLength && isDomainPciAddress(listing.c_str() + at)) {
                addresses.push_back(listing.substr(at, kBdfLength));
            }
            if (listing.find('\n', at) == std::string::npos) {
                break;
            }
        }
    }
    // The stand-in of a card (bus and device) is fixed by the card's own address; only a
    // collision within one machine moves it on, to the next digest.
    std::map<std::string, std::string> cards;
    std::set<std::string> taken;
    for (const std::string& bdf : addresses) {
        const std::string card = bdf.substr(0, 10);
        if (cards.count(card) == 0) {
            std::string standIn;
            for (unsigned round = 0; standIn.empty() || taken.count(standIn) != 0; ++round) {
                standIn = standInAddress(bdf + (round == 0 ? "" : "#" + std::to_string(round)))
                              .substr(0, 10);
            }
            taken.insert(standIn);
            cards[card] = standIn;
        }
        standIns.addresses[bdf] = cards[card] + bdf.substr(10);
    }
}

// Where an entry's value starts in the block: its offset counts from the data header.
size_t valueStart(const nlohmann::ordered_json& entry) {
    return kBoardInfoDataHeaderAt + entry["offset"].get<size_t>();
}

// The value's bytes; empty when it lies outside the block.
std::string entryValue(const std::vector<uint8_t>& block, const nlohmann::ordered_json& entry) {
    const size_t start = valueStart(entry);
    const size_t length = entry["len"].get<size_t>();
    if (start > block.size() || length > block.size() - start) {
        return "";
    }
    return std::string(block.begin() + static_cast<long>(start),
                       block.begin() + static_cast<long>(start + length));
}

// The identifying entries of a block, replaced in place; the CRCs recomputed when the block
// was valid, so a block the library refused stays refused.
void anonymizeBlock(BoardRegion region, std::vector<uint8_t>& block, StandIns& standIns) {
    if (block.size() != kBoardInfoBlockSize) {
        return;
    }
    const bool valid = validateBoardInfoBlock(region, block.data(), kBoardInfoBlockSize, kAnyModel) ==
                       BlobResult::Ok;
    const OrderedJson entries = boardInfoBlockToJson(block.data(), kBoardInfoBlockSize);
    if (!entries.is_array()) {
        return;
    }
    for (const auto& entry : entries) {
        const std::string key = entry["key"].get<std::string>();
        bool identifying = false;
        for (const char* name : kIdentifyingKeys) {
            identifying = identifying || key == name;
        }
        const std::string value = entryValue(block, entry);
        if (!identifying || value.empty()) {
            continue;
        }
        const std::string standIn = standInText("board", value);
        standIns.values[shownText(value)] = shownText(standIn);
        std::memcpy(block.data() + valueStart(entry), standIn.data(), standIn.size());
        if (valid) {
            std::vector<uint8_t> bytes(standIn.begin(), standIn.end());
            BoardInfoEntry record = {key.c_str(), entry["type"].get<uint32_t>(), bytes.data(),
                                     static_cast<uint32_t>(bytes.size()), false};
            if (storeBoardInfoEntries(region, block.data(), &record, 1) != EntryResult::Ok ||
                validateBoardInfoBlock(region, block.data(), kBoardInfoBlockSize, kAnyModel) !=
                    BlobResult::Ok) {
                throw std::runtime_error("cannot rewrite the entry " + key +
                                         " of information block " +
                                         std::to_string(firmware::regionNumber(region)));
            }
        }
    }
}

}  // namespace

std::string standInText(const std::string& kind, const std::string& text) {
    // Seeded by the text as shown, so that the text shown of the stand-in stands for the text
    // shown, as the documents hold it, whatever follows a NUL byte.
    const std::string shown = shownText(text);
    DigestStream stream(kind + ":" + shown);
    std::string standIn = shapedLike(text, stream);
    // A short value may come out as itself; the stream goes on until it does not.
    for (unsigned round = 0; shownText(standIn) == shown && round < 64; ++round) {
        standIn = shapedLike(text, stream);
    }
    return standIn;
}

std::string standInAddress(const std::string& bdf) {
    const Digest digest = sha256("bdf:" + bdf.substr(0, 10) + bdf.substr(kBdfLength));
    char text[16];
    std::snprintf(text, sizeof text, "%.4s:%02x:%02x.%c", bdf.c_str(), digest[0], digest[1] % 32,
                  bdf.size() >= kBdfLength ? bdf[11] : '0');
    return text;
}

void anonymizeCapture(Capture& capture, bool addresses) {
    StandIns standIns;
    if (addresses) {
        collectAddresses(capture, standIns);
        capture.addressesAnonymized = true;
    }
    MachineDesc& machine = capture.machine;
    for (GpuDesc& gpu : machine.gpus) {
        anonymizeBlock(BoardRegion::CuInfoBlock, gpu.board.boardInfoBlock0, standIns);
        anonymizeBlock(BoardRegion::HwInfoBlock, gpu.board.boardInfoBlock1, standIns);
    }
    auto rewrite = [&standIns](std::string& text) { text = anonymizedText(text, standIns); };
    auto rewriteOptional = [&rewrite](std::optional<std::string>& text) {
        if (text) {
            rewrite(*text);
        }
    };
    rewriteOptional(machine.rawListing);
    for (GpuDesc& gpu : machine.gpus) {
        if (gpu.rawVerbose) {
            gpu.rawVerbose = replaceShortAddresses(*gpu.rawVerbose, standIns);
            rewrite(*gpu.rawVerbose);
        }
        rewrite(gpu.bdf);
    }
    DriverDesc& driver = machine.driver;
    for (auto& [index, text] : driver.dynamicInfo) {
        rewrite(text);
    }
    for (auto& [number, text] : driver.vpuStatus) {
        rewrite(text);
    }
    rewriteOptional(driver.vendorStatus);
    rewriteOptional(driver.pvrStatus);
    std::map<std::string, PciEnableFlag> enable;
    for (auto& [bdf, flag] : driver.pciEnable) {
        enable[anonymizedText(bdf, standIns)] = flag;
    }
    driver.pciEnable = enable;
    rewriteOptional(machine.packages.rawDpkgListing);
    rewriteOptional(machine.packages.rawRpmListing);
    for (auto& [package, fields] : machine.packages.rawChangelogFields) {
        rewrite(fields);
    }
    capture.info.text = anonymizedText(capture.info.text, standIns, true);
    capture.device.text = anonymizedText(capture.device.text, standIns, true);
    capture.anonymized = true;
}

}  // namespace rudovad::sim
