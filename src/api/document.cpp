#include "api/document.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "api/item_catalogue.h"
#include "api/registry.h"
#include "board/telemetry.h"
#include "host/cores.h"
#include "host/read_once_scope.h"
#include "host/vpus.h"

namespace rudovad {

namespace {

constexpr int kCompact = -1;
constexpr const char* kStaticSectionName = "static";
constexpr const char* kBdfMemberName = "bdf";

}  // namespace

// The sections in the document's member order. Inside a section the members stand in key
// order: a host that reads the document into a key-sorted type sees no reordering.
const std::array<SectionEntry, 4> sectionRegistry = {{
    {"vpus", buildVpusSection},
    {"static", buildStaticSection},
    {"dynamic", buildDynamicSection},
    {"cores", buildCoresSection},
}};

void buildStaticSection(DeviceInfo& device, OrderedJson& section) {
    device.staticItemsToRead.clear();
    fillSectionByKey(Section::Static, device, section, &device.staticItemsToRead);
}

void buildDynamicSection(DeviceInfo& device, OrderedJson& section) {
    fillSectionByKey(Section::Dynamic, device, section);
}

void buildDeviceDocument(DeviceInfo& device) {
    TelemetryScope registers(device);
    setJsonText(device.document[kBdfMemberName], device.bdf);
    for (const SectionEntry& entry : sectionRegistry) {
        const bool isStatic = std::strcmp(entry.name, kStaticSectionName) == 0;
        if (isStatic && device.document.contains(kStaticSectionName)) {
            // Kept, but for the items whose read did not happen: those are read again.
            if (!device.staticItemsToRead.empty()) {
                OrderedJson& section = device.document[kStaticSectionName];
                readSectionItemsAgain(Section::Static, device, section, device.staticItemsToRead);
                device.staticSectionText = dumpJson(section, kCompact);
            }
            continue;
        }
        OrderedJson& section = device.document[entry.name];
        entry.builder(device, section);
        if (isStatic) {
            device.staticSectionText = dumpJson(section, kCompact);
        }
    }
}

namespace {

// The compact text of the whole document, member by member: a compact object is its members'
// texts joined by commas, so the kept text of "static" stands in for writing it again.
void appendDocumentText(std::string& out, CompactJsonWriter& writer, const DeviceInfo& device) {
    out += '{';
    bool first = true;
    for (auto member = device.document.begin(); member != device.document.end(); ++member) {
        if (!first) {
            out += ',';
        }
        first = false;
        writer.writeString(member.key());
        out += ':';
        if (member.key() == kStaticSectionName) {
            out += device.staticSectionText;
        } else {
            writer.write(member.value());
        }
    }
    out += '}';
}

}  // namespace

int IGDevice::buildInfoDocument(std::string& out) {
    ReadOnceScope oneReading;
    // A record whose listing gave no answer is not kept: the GPUs are discovered again.
    if (std::any_of(devices_.begin(), devices_.end(),
                    [](const DeviceInfo& device) { return !device.listingAnswered; })) {
        devices_.clear();
    }
    if (devices_.empty() && !refreshDevices()) {
        return 1;
    }
    // The compact array written element by element: the same text as one array of the device
    // documents, without copying them into one.
    out = "[";
    size_t expected = 0;
    for (const DeviceInfo& device : devices_) {
        // Room for the kept static text and about as much again for the rest.
        expected += 2 * device.staticSectionText.size();
    }
    out.reserve(expected);
    CompactJsonWriter writer(out);
    for (DeviceInfo& device : devices_) {
        buildDeviceDocument(device);
        if (out.size() > 1) {
            out += ',';
        }
        appendDocumentText(out, writer, device);
    }
    out += ']';
    return 0;
}

}  // namespace rudovad
