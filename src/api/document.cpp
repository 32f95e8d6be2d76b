#include "api/document.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "api/item_catalogue.h"
#include "api/registry.h"
#include "board/telemetry.h"
#include "common/driver_contract.h"
#include "common/json.h"
#include "host/cores.h"
#include "host/read_once_scope.h"
#include "host/vpus.h"

namespace rudovad {

namespace {

constexpr int kCompact = -1;
constexpr const char* kStaticSectionName = "static";
constexpr std::string_view kNull = "null";
constexpr std::string_view kEmptyArray = "[]";
constexpr size_t kVpuNameRoom = 32;

// The kept call scratch of the information document; its users hold the registry's lock.
DocumentCallScratch& documentCallScratch() {
    static DocumentCallScratch scratch;
    return scratch;
}

// One record of a section's array: its two members' names (in key order, as JSON text with
// their colons) and values.
void appendRecord(std::string& out, std::string_view firstName, std::string_view firstValue,
                  std::string_view secondName, std::string_view secondPrefix,
                  std::string_view secondValue) {
    out += '{';
    out += firstName;
    appendJsonString(out, firstValue);
    out += ',';
    out += secondName;
    appendJsonString(out, secondPrefix, secondValue);
    out += '}';
}

}  // namespace

// The sections in the document's member order. Inside a section the members stand in key
// order: a host that reads the document into a key-sorted type sees no reordering.
const std::array<SectionEntry, 4> sectionRegistry = {{
    {"vpus", writeVpusSection},
    {kStaticSectionName, writeStaticSection},
    {"dynamic", writeDynamicSection},
    {"cores", writeCoresSection},
}};

void writeVpusSection(DeviceInfo& device, DocumentCallScratch& /*call*/, std::string& out) {
    const VpuRange vpus = devicesVpus(device.modelIndex, device.deviceIndex);
    if (vpus.count == 0) {
        out += kNull;
        return;
    }
    out += '[';
    for (uint32_t offset = 0; offset < vpus.count; ++offset) {
        const uint32_t number = vpus.first + offset;
        if (offset > 0) {
            out += ',';
        }
        char name[kVpuNameRoom];
        formatVpuName(name, sizeof name, number);
        readVpuLoad(number, [&](std::string_view load) {
            appendRecord(out, "\"VPU_ID\":", name, "\"VPU_USAGE\":", {}, load);
        });
    }
    out += ']';
}

void writeStaticSection(DeviceInfo& device, DocumentCallScratch& /*call*/, std::string& out) {
    if (!device.document.contains(kStaticSectionName)) {
        OrderedJson& section = device.document[kStaticSectionName];
        device.staticItemsToRead.clear();
        fillSectionByKey(Section::Static, device, section, &device.staticItemsToRead);
        device.staticSectionText = dumpJson(section, kCompact);
    } else if (!device.staticItemsToRead.empty()) {
        // Kept, but for the items whose read did not happen: those are read again.
        OrderedJson& section = device.document[kStaticSectionName];
        readSectionItemsAgain(Section::Static, device, section, device.staticItemsToRead);
        device.staticSectionText = dumpJson(section, kCompact);
    }
    out += device.staticSectionText;
}

void writeDynamicSection(DeviceInfo& device, DocumentCallScratch& call, std::string& out) {
    appendSectionText(Section::Dynamic, device, call.items, out);
}

void writeCoresSection(DeviceInfo& device, DocumentCallScratch& call, std::string& out) {
    // The status file serves every device of the call: split once, at its first use.
    if (!call.coresRead || call.coresVendor != device.vendorIndex) {
        readAllCoreStatus(device.vendorIndex, call.cores);
        call.coresRead = true;
        call.coresVendor = device.vendorIndex;
    }
    if (!call.cores.readable) {
        out += kEmptyArray;
        return;
    }
    const auto [first, count] =
        deviceCoreBlocks(call.cores.blocks.size(), call.cores.coresPerDevice,
                         static_cast<uint32_t>(device.deviceIndex));
    if (count == 0) {
        out += kNull;
        return;
    }
    out += '[';
    for (size_t i = first; i < first + count; ++i) {
        if (i > first) {
            out += ',';
        }
        const CoreBlock& core = call.cores.blocks[i];
        appendRecord(out, "\"GPU_USAGE\":", core.utilisation,
                     "\"RENDER_ID\":", driver::kRenderNodePrefix, core.renderNumber);
    }
    out += ']';
}

void appendDeviceDocument(DeviceInfo& device, DocumentCallScratch& call, std::string& out) {
    TelemetryScope registers(device);
    out += "{\"bdf\":";
    appendJsonString(out, device.bdf);
    for (const SectionEntry& entry : sectionRegistry) {
        out += ',';
        appendJsonString(out, entry.name);
        out += ':';
        entry.write(device, call, out);
    }
    out += '}';
}

int IGDevice::buildInfoDocument(std::string& out) {
    DocumentCallScratch& call = documentCallScratch();
    ReadOnceScope oneReading(call.files);
    call.coresRead = false;
    // A record whose listing gave no answer is not kept: the GPUs are discovered again.
    if (std::any_of(devices_.begin(), devices_.end(),
                    [](const DeviceInfo& device) { return !device.listingAnswered; })) {
        devices_.clear();
    }
    if (devices_.empty() && !refreshDevices()) {
        return 1;
    }
    out.clear();
    out += '[';
    for (DeviceInfo& device : devices_) {
        if (out.size() > 1) {
            out += ',';
        }
        appendDeviceDocument(device, call, out);
    }
    out += ']';
    return 0;
}

}  // namespace rudovad
