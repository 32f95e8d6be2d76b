// Assembly of the information document from its four sections, written as compact text.
#pragma once

#include <array>
#include <string>

#include "api/item_catalogue.h"
#include "common/device_info.h"
#include "host/cores.h"
#include "host/read_once_scope.h"

namespace rudovad {

// What one call of the information document needs besides the devices, kept from call to call
// so that a warm call allocates nothing: its file answers, the status file split once for
// every device, the texts of a section's items. Calls are serialised by the registry's lock.
struct DocumentCallScratch {
    FileAnswers files;
    CoreStatusReading cores;
    bool coresRead = false;  // within the current call
    int32_t coresVendor = 0;
    SectionTextScratch items;
};

// Appends a section's compact text, from the device and the call's reading.
using SectionWriter = void (*)(DeviceInfo& device, DocumentCallScratch& call, std::string& out);

struct SectionEntry {
    const char* name;
    SectionWriter write;
};

extern const std::array<SectionEntry, 4> sectionRegistry;

// Appends the device's document as compact text: "bdf", then every section; "static" built
// only once and kept as its text for every later call (but for its items whose read did not
// happen: those are read again).
void appendDeviceDocument(DeviceInfo& device, DocumentCallScratch& call, std::string& out);

// The sections, each as compact text in key order.
void writeVpusSection(DeviceInfo& device, DocumentCallScratch& call, std::string& out);
void writeStaticSection(DeviceInfo& device, DocumentCallScratch& call, std::string& out);
void writeDynamicSection(DeviceInfo& device, DocumentCallScratch& call, std::string& out);
void writeCoresSection(DeviceInfo& device, DocumentCallScratch& call, std::string& out);

}  // namespace rudovad
