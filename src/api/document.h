// Assembly of the information document from its four sections.
#pragma once

#include <array>
#include <string>

#include "common/device_info.h"

namespace rudovad {

using SectionBuilder = std::string (*)(DeviceInfo& device);

struct SectionEntry {
    const char* name;
    SectionBuilder builder;
};

extern const std::array<SectionEntry, 4> sectionRegistry;

// Fills or refreshes the device's document: "bdf", then every section; "static" only once.
void buildDeviceDocument(DeviceInfo& device);

std::string buildStaticSection(DeviceInfo& device);
std::string buildDynamicSection(DeviceInfo& device);

}  // namespace rudovad
