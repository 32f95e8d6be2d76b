#include "api/document.h"

#include <cstring>
#include <optional>
#include <string>

#include "api/item_catalogue.h"
#include "board/telemetry.h"
#include "host/cores.h"
#include "host/read_once_scope.h"
#include "host/vpus.h"

namespace rudovad {

namespace {

constexpr int kCompact = -1;
constexpr const char* kStaticSectionName = "static";
constexpr const char* kBdfMemberName = "bdf";

void buildVpus(RegisteredDevice& device, KeptDocument& /*kept*/, OrderedJson& section) {
    buildVpusSection(device.pci(), section);
}

void buildCores(RegisteredDevice& device, KeptDocument& /*kept*/, OrderedJson& section) {
    buildCoresSection(device.pci(), section);
}

}  // namespace

// The sections in the document's member order. Inside a section the members stand in key
// order: a host that reads the document into a key-sorted type sees no reordering.
const std::array<SectionEntry, 4> sectionRegistry = {{
    {"vpus", buildVpus},
    {"static", buildStaticSection},
    {"dynamic", buildDynamicSection},
    {"cores", buildCores},
}};

void buildStaticSection(RegisteredDevice& device, KeptDocument& kept, OrderedJson& section) {
    kept.staticItemsToRead.clear();
    fillSectionByKey(Section::Static, device, section, &kept.staticItemsToRead);
}

void buildDynamicSection(RegisteredDevice& device, KeptDocument& /*kept*/, OrderedJson& section) {
    fillSectionByKey(Section::Dynamic, device, section);
}

void buildDeviceDocument(RegisteredDevice& device, KeptDocument& kept) {
    std::optional<TelemetryScope> registers;
    if (Board* board = device.board()) {
        registers.emplace(*board);
    }
    setJsonText(kept.document[kBdfMemberName], device.pci().bdf);
    for (const SectionEntry& entry : sectionRegistry) {
        const bool isStatic = std::strcmp(entry.name, kStaticSectionName) == 0;
        if (isStatic && kept.document.contains(kStaticSectionName)) {
            // Kept, but for the items whose read did not happen: those are read again.
            if (!kept.staticItemsToRead.empty()) {
                OrderedJson& section = kept.document[kStaticSectionName];
                readSectionItemsAgain(Section::Static, device, section, kept.staticItemsToRead);
                kept.staticSectionText = dumpJson(section, kCompact);
            }
            continue;
        }
        OrderedJson& section = kept.document[entry.name];
        entry.builder(device, kept, section);
        if (isStatic) {
            kept.staticSectionText = dumpJson(section, kCompact);
        }
    }
}

namespace {

// The compact text of the whole document, member by member: a compact object is its members'
// texts joined by commas, so the kept text of "static" stands in for writing it again.
void appendDocumentText(std::string& out, CompactJsonWriter& writer, const KeptDocument& kept) {
    out += '{';
    bool first = true;
    for (auto member = kept.document.begin(); member != kept.document.end(); ++member) {
        if (!first) {
            out += ',';
        }
        first = false;
        writer.writeString(member.key());
        out += ':';
        if (member.key() == kStaticSectionName) {
            out += kept.staticSectionText;
        } else {
            writer.write(member.value());
        }
    }
    out += '}';
}

// The documents kept for the devices of one generation of the device list, by position. Only
// used under the registry's lock.
struct KeptDocuments {
    uint64_t generation = 0;
    std::vector<KeptDocument> devices;
};

// The kept documents of the list's devices: none kept for a list of another generation.
std::vector<KeptDocument>& keptDocumentsOf(const DeviceList& devices) {
    static KeptDocuments kept;
    if (kept.generation != devices.generation() || kept.devices.size() != devices.size()) {
        kept.generation = devices.generation();
        kept.devices.clear();
        kept.devices.resize(devices.size());
    }
    return kept.devices;
}

int buildDocumentText(DeviceList& devices, std::string& out) {
    ReadOnceScope oneReading;
    // A record whose listing gave no answer is not kept: the GPUs are discovered again.
    for (size_t i = 0; i < devices.size(); ++i) {
        if (!devices[i].pci().listingAnswered) {
            devices.clear();
            break;
        }
    }
    if (!devices.discoverIfEmpty()) {
        return 1;
    }
    std::vector<KeptDocument>& kept = keptDocumentsOf(devices);
    // The compact array written element by element: the same text as one array of the device
    // documents, without copying them into one.
    out = "[";
    size_t expected = 0;
    for (const KeptDocument& document : kept) {
        // Room for the kept static text and about as much again for the rest.
        expected += 2 * document.staticSectionText.size();
    }
    out.reserve(expected);
    CompactJsonWriter writer(out);
    for (size_t i = 0; i < devices.size(); ++i) {
        buildDeviceDocument(devices[i], kept[i]);
        if (out.size() > 1) {
            out += ',';
        }
        appendDocumentText(out, writer, kept[i]);
    }
    out += ']';
    return 0;
}

}  // namespace

int buildInfoDocument(std::string& out) {
    int result = 1;
    withDevices([&](DeviceList& devices) { result = buildDocumentText(devices, out); });
    return result;
}

}  // namespace rudovad
