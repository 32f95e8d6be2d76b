#include "api/document.h"

#include <cstring>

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

}  // namespace

// The sections in the document's member order. Inside a section the members stand in key
// order: a host that reads the document into a key-sorted type sees no reordering.
const std::array<SectionEntry, 4> sectionRegistry = {{
    {"vpus", buildVpusSection},
    {"static", buildStaticSection},
    {"dynamic", buildDynamicSection},
    {"cores", buildCoresSection},
}};

OrderedJson buildStaticSection(DeviceInfo& device) {
    return sectionByKey(Section::Static, device);
}

OrderedJson buildDynamicSection(DeviceInfo& device) {
    return sectionByKey(Section::Dynamic, device);
}

void buildDeviceDocument(DeviceInfo& device) {
    TelemetryScope registers(device);
    device.document["bdf"] = device.bdf;
    for (const SectionEntry& entry : sectionRegistry) {
        if (std::strcmp(entry.name, kStaticSectionName) == 0 &&
            device.document.contains(kStaticSectionName)) {
            continue;
        }
        device.document[entry.name] = entry.builder(device);
    }
}

int IGDevice::buildInfoDocument(std::string& out) {
    ReadOnceScope oneReading;
    if (devices.empty() && !refreshDevices()) {
        devices.clear();
        return 1;
    }
    // The compact array written element by element: the same text as one array of the device
    // documents, without copying them into one.
    out = "[";
    for (DeviceInfo& device : devices) {
        buildDeviceDocument(device);
        if (out.size() > 1) {
            out += ',';
        }
        out += dumpJson(device.document, kCompact);
    }
    out += ']';
    return 0;
}

}  // namespace rudovad
