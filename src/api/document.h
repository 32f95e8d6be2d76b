// Assembly of the information document from its four sections.
#pragma once

#include <array>

#include "common/device_info.h"
#include "common/json.h"

namespace rudovad {

// A section as the document holds it: built once, in the document's own JSON type.
using SectionBuilder = OrderedJson (*)(DeviceInfo& device);

struct SectionEntry {
    const char* name;
    SectionBuilder builder;
};

extern const std::array<SectionEntry, 4> sectionRegistry;

// Fills or refreshes the device's document: "bdf", then every section; "static" only once, and
// kept as built for every later call.
void buildDeviceDocument(DeviceInfo& device);

// The items of their section, members in key order.
OrderedJson buildStaticSection(DeviceInfo& device);
OrderedJson buildDynamicSection(DeviceInfo& device);

}  // namespace rudovad
