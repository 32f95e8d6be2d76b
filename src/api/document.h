// Assembly of the information document from its four sections, written as compact text, and
// what the api keeps of each device's document between calls.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/item_catalogue.h"
#include "board/telemetry.h"
#include "common/json.h"
#include "common/text_out.h"
#include "host/cores.h"
#include "host/read_once_scope.h"
#include "registry/device_registry.h"

namespace rudovad {

// One device's information document as the next call refreshes it.
struct KeptDocument {
    // One VPU of the device: its status file and its record's text up to its load's value,
    // made at the first call, as neither changes while the device is listed.
    struct VpuRecord {
        std::string statusPath;
        std::string recordStart;
    };
    std::vector<VpuRecord> vpus;
    bool vpusMade = false;
    // The static section's items whose read did not happen, as positions in the section's
    // catalogue order: a later call reads these again and keeps the rest.
    std::vector<size_t> staticItemsToRead;
    // The static section as built in the document's JSON type; null until the first
    // information request.
    OrderedJson staticSection;
    // The static section as compact text, written when it is built: every later call copies it.
    std::string staticSectionText;
    // The board's register words the last call asked for (bit i: the word at offset 4i), and
    // those the last two calls both asked for: the words the next call reads before it writes.
    uint64_t lastTelemetryWords = 0;
    uint64_t steadyTelemetryWords = 0;
};

// What one information call needs besides the devices, kept from call to call so that a warm
// call allocates nothing: its file answers, the status file split once for every device, the
// texts of a section's items, the document's text. Used only under the registry's lock.
struct DocumentCallScratch {
    FileAnswers files;
    CoreStatusReading cores;
    bool coresRead = false;  // within the current call
    int32_t coresVendor = 0;
    SectionTextScratch items;
    // Each device's register words, by position in the device list.
    std::vector<TelemetryReading> telemetry;
};

// Appends a section's compact text, from the device, what is kept of its document and the
// call's reading.
using SectionWriter = void (*)(RegisteredDevice& device, KeptDocument& kept,
                               DocumentCallScratch& call, TextOut& out);

struct SectionEntry {
    const char* name;
    SectionWriter write;
};

extern const std::array<SectionEntry, 4> sectionRegistry;

// Reads the board's register words that the last two calls both asked for into telemetry,
// before any document of the call is written: with the files every call reads, read ahead as
// well (readSteadyDriverFilesAhead), the call's system calls come one after the other and the
// writing afterwards runs on what it has just used.
void readRegistersAhead(RegisteredDevice& device, const KeptDocument& kept,
                        TelemetryReading& telemetry);

// Appends the device's document as compact text: "bdf", then every section; "static" built
// only once and kept as its text for every later call (but for its items whose read did not
// happen: those are read again). Register words come from telemetry where it holds them.
void appendDeviceDocument(RegisteredDevice& device, KeptDocument& kept, TelemetryReading& telemetry,
                          DocumentCallScratch& call, TextOut& out);

// The sections, each as compact text with its members in key order.
void writeVpusSection(RegisteredDevice& device, KeptDocument& kept, DocumentCallScratch& call,
                      TextOut& out);
void writeStaticSection(RegisteredDevice& device, KeptDocument& kept, DocumentCallScratch& call,
                        TextOut& out);
void writeDynamicSection(RegisteredDevice& device, KeptDocument& kept, DocumentCallScratch& call,
                         TextOut& out);
void writeCoresSection(RegisteredDevice& device, KeptDocument& kept, DocumentCallScratch& call,
                       TextOut& out);

// Writes the information document of every GPU into out (0), or returns 1 when no GPU is
// found. Takes the registry's lock.
int writeInfoDocument(TextOut& out);

}  // namespace rudovad
