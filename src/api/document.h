// Assembly of the information document from its four sections, and what the api keeps of each
// device's document between calls.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "common/json.h"
#include "registry/device_registry.h"

namespace rudovad {

// One device's information document as the next call refreshes it.
struct KeptDocument {
    // The static section's items whose read did not happen, as positions in the section's
    // catalogue order: a later call reads these again and keeps the rest.
    std::vector<size_t> staticItemsToRead;
    // The document; null until the first information request.
    OrderedJson document;
    // The document's "static" member as compact text, written when that member is built: a
    // later call writes out only what changes.
    std::string staticSectionText;
};

// Builds a section in the document's own JSON type, into the member the document keeps for it:
// what an earlier call left there is refreshed in place where its shape still fits.
using SectionBuilder = void (*)(RegisteredDevice& device, KeptDocument& kept, OrderedJson& section);

struct SectionEntry {
    const char* name;
    SectionBuilder builder;
};

extern const std::array<SectionEntry, 4> sectionRegistry;

// Fills or refreshes the device's document: "bdf", then every section; "static" only once, and
// kept as built for every later call.
void buildDeviceDocument(RegisteredDevice& device, KeptDocument& kept);

// The items of their section, members in key order.
void buildStaticSection(RegisteredDevice& device, KeptDocument& kept, OrderedJson& section);
void buildDynamicSection(RegisteredDevice& device, KeptDocument& kept, OrderedJson& section);

// The information document of every GPU as compact text (0), or 1 when no GPU is found. Takes
// the registry's lock.
int buildInfoDocument(std::string& out);

}  // namespace rudovad
