#include "api/document.h"

#include "api/item_catalogue.h"
#include "api/registry.h"
#include "host/cores.h"
#include "host/vpus.h"

namespace rudovad {

namespace {

constexpr int kSectionIndent = 4;
constexpr int kCompact = -1;
constexpr const char* kStaticSectionName = "static";

std::string buildVpusSection(DeviceInfo& device) {
    return buildVpusText(device);
}
std::string buildCoresSection(DeviceInfo& device) {
    return buildCoresText(device);
}

// Reading a section back through the key-sorted type orders every object by key; converting
// to the insertion-ordered type keeps that order.
OrderedJson readSection(const std::string& text) {
    SortedJson sorted = SortedJson::parse(text, nullptr, true, false);
    return OrderedJson(sorted);
}

}  // namespace

const std::array<SectionEntry, 4> sectionRegistry = {{
    {"vpus", buildVpusSection},
    {"static", buildStaticSection},
    {"dynamic", buildDynamicSection},
    {"cores", buildCoresSection},
}};

std::string buildStaticSection(DeviceInfo& device) {
    OrderedJson section = OrderedJson::object();
    addSectionItems(section, Section::Static, device);
    return dumpJson(section, kSectionIndent);
}

std::string buildDynamicSection(DeviceInfo& device) {
    OrderedJson section = OrderedJson::object();
    addSectionItems(section, Section::Dynamic, device);
    return dumpJson(section, kSectionIndent);
}

void buildDeviceDocument(DeviceInfo& device) {
    device.document["bdf"] = device.bdf;
    for (const SectionEntry& entry : sectionRegistry) {
        if (std::string(entry.name) == kStaticSectionName && device.document.is_object() &&
            device.document.contains(kStaticSectionName)) {
            continue;
        }
        device.document[entry.name] = readSection(entry.builder(device));
    }
}

int IGDevice::buildInfoDocument(std::string& out) {
    resultDocument.clear();
    if (devices.empty() && !refreshDevices()) {
        devices.clear();
        return 1;
    }
    for (DeviceInfo& device : devices) {
        buildDeviceDocument(device);
        resultDocument.push_back(device.document);
    }
    out = dumpJson(resultDocument, kCompact);
    return 0;
}

}  // namespace rudovad
