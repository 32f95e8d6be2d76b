#include "api/document.h"

#include <optional>
#include <string_view>

#include "api/item_catalogue.h"
#include "board/telemetry.h"
#include "common/driver_contract.h"
#include "common/json.h"
#include "host/cores.h"
#include "host/driver_text.h"
#include "host/read_once_scope.h"
#include "host/vpus.h"

namespace rudovad {

namespace {

constexpr int kCompact = -1;
constexpr std::string_view kNull = "null";
constexpr std::string_view kEmptyArray = "[]";
constexpr size_t kVpuNameRoom = 32;

// One record of a section's array: its two members' names (in key order, as JSON text with
// their colons) and values; the second value is secondPrefix and secondValue joined.
void appendRecord(TextOut& out, std::string_view firstName, std::string_view firstValue,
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
    {"static", writeStaticSection},
    {"dynamic", writeDynamicSection},
    {"cores", writeCoresSection},
}};

namespace {

// The device's VPU records, made once: their paths and the text before each load.
void makeVpuRecords(const PciFunction& pci, KeptDocument& kept) {
    const VpuRange vpus = devicesVpus(pci.modelIndex, pci.deviceIndex);
    kept.vpus.clear();
    for (uint32_t offset = 0; offset < vpus.count; ++offset) {
        const uint32_t number = vpus.first + offset;
        char name[kVpuNameRoom];
        formatVpuName(name, sizeof name, number);
        KeptDocument::VpuRecord record{vpuStatusPath(number), "{\"VPU_ID\":"};
        appendJsonString(record.recordStart, name);
        record.recordStart += ",\"VPU_USAGE\":";
        kept.vpus.push_back(std::move(record));
    }
    kept.vpusMade = true;
}

}  // namespace

void writeVpusSection(RegisteredDevice& device, KeptDocument& kept, DocumentCallScratch& /*call*/,
                      TextOut& out) {
    if (!kept.vpusMade) {
        makeVpuRecords(device.pci(), kept);
    }
    if (kept.vpus.empty()) {
        out += kNull;
        return;
    }
    out += '[';
    for (size_t i = 0; i < kept.vpus.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        const KeptDocument::VpuRecord& record = kept.vpus[i];
        out += record.recordStart;
        readVpuLoadAt(record.statusPath.c_str(),
                      [&out](std::string_view load) { appendJsonString(out, load); });
        out += '}';
    }
    out += ']';
}

void writeStaticSection(RegisteredDevice& device, KeptDocument& kept, DocumentCallScratch& /*call*/,
                        TextOut& out) {
    if (kept.staticSection.is_null()) {
        kept.staticItemsToRead.clear();
        fillSectionByKey(Section::Static, device, kept.staticSection, &kept.staticItemsToRead);
        kept.staticSectionText = dumpJson(kept.staticSection, kCompact);
    } else if (!kept.staticItemsToRead.empty()) {
        // Kept, but for the items whose read did not happen: those are read again.
        readSectionItemsAgain(Section::Static, device, kept.staticSection, kept.staticItemsToRead);
        kept.staticSectionText = dumpJson(kept.staticSection, kCompact);
    }
    out += kept.staticSectionText;
}

void writeDynamicSection(RegisteredDevice& device, KeptDocument& /*kept*/,
                         DocumentCallScratch& call, TextOut& out) {
    appendSectionText(Section::Dynamic, device, call.items, out);
}

void writeCoresSection(RegisteredDevice& device, KeptDocument& /*kept*/, DocumentCallScratch& call,
                       TextOut& out) {
    const PciFunction& pci = device.pci();
    // The status file serves every device of the call: split once, at its first use.
    if (!call.coresRead || call.coresVendor != pci.vendorIndex) {
        readAllCoreStatus(pci.vendorIndex, call.cores);
        call.coresRead = true;
        call.coresVendor = pci.vendorIndex;
    }
    if (!call.cores.readable) {
        out += kEmptyArray;
        return;
    }
    const auto [first, count] =
        deviceCoreBlocks(call.cores.blocks.size(), call.cores.coresPerDevice,
                         static_cast<uint32_t>(pci.deviceIndex));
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

void readRegistersAhead(RegisteredDevice& device, const KeptDocument& kept,
                        TelemetryReading& telemetry) {
    telemetry.startAgain();
    if (Board* board = device.board()) {
        TelemetryScope registers(*board, telemetry);
        registers.readWords(kept.steadyTelemetryWords);
    }
}

void appendDeviceDocument(RegisteredDevice& device, KeptDocument& kept, TelemetryReading& telemetry,
                          DocumentCallScratch& call, TextOut& out) {
    std::optional<TelemetryScope> registers;
    if (Board* board = device.board()) {
        registers.emplace(*board, telemetry);
    }
    out += "{\"bdf\":";
    appendJsonString(out, device.pci().bdf);
    for (const SectionEntry& entry : sectionRegistry) {
        out += ',';
        appendJsonString(out, entry.name);
        out += ':';
        entry.write(device, kept, call, out);
    }
    out += '}';
    kept.steadyTelemetryWords = kept.lastTelemetryWords & telemetry.asked;
    kept.lastTelemetryWords = telemetry.asked;
}

namespace {

// The documents kept for the devices of one generation of the device list, by position, and
// the call's scratch. Only used under the registry's lock.
struct KeptDocuments {
    uint64_t generation = 0;
    std::vector<KeptDocument> devices;
    DocumentCallScratch call;
};

KeptDocuments& keptDocuments() {
    static KeptDocuments kept;
    return kept;
}

// The kept documents of the list's devices: none kept for a list of another generation.
std::vector<KeptDocument>& keptDocumentsOf(const DeviceList& devices) {
    KeptDocuments& kept = keptDocuments();
    if (kept.generation != devices.generation() || kept.devices.size() != devices.size()) {
        kept.generation = devices.generation();
        kept.devices.clear();
        kept.devices.resize(devices.size());
    }
    return kept.devices;
}

int buildDocumentText(DeviceList& devices, DocumentCallScratch& call, TextOut& out) {
    ReadOnceScope oneReading(call.files);
    call.coresRead = false;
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
    // The outside first, its system calls one after the other: the files every call reads,
    // then each board's register words; then what the sections take from them.
    readSteadyDriverFilesAhead();
    call.telemetry.resize(devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        readRegistersAhead(devices[i], kept[i], call.telemetry[i]);
    }
    out += '[';
    for (size_t i = 0; i < devices.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        appendDeviceDocument(devices[i], kept[i], call.telemetry[i], call, out);
    }
    out += ']';
    return 0;
}

}  // namespace

int writeInfoDocument(TextOut& out) {
    int result = 1;
    withDevices([&](DeviceList& devices) {
        result = buildDocumentText(devices, keptDocuments().call, out);
    });
    return result;
}

}  // namespace rudovad
