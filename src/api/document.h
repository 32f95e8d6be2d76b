// Assembly of the information document from its four sections.
#pragma once

#include <array>

#include "common/device_info.h"
#include "common/json.h"

namespace rudovad {

// Builds a section in the document's own JSON type, into the member the document keeps for it:
// what an earlier call left there is refreshed in place where its shape still fits.
using SectionBuilder = void (*)(DeviceInfo& device, OrderedJson& section);

struct SectionEntry {
    const char* name;
    SectionBuilder builder;
};

extern const std::array<SectionEntry, 4> sectionRegistry;

// Fills or refreshes the device's document: "bdf", then every section; "static" only once, and
// kept as built for every later call.
void buildDeviceDocument(DeviceInfo& device);

// The items of their section, members in key order.
void buildStaticSection(DeviceInfo& device, OrderedJson& section);
void buildDynamicSection(DeviceInfo& device, OrderedJson& section);

}  // namespace rudovad
