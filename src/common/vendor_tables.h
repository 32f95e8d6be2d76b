// What the library knows of the GPU maker and its four models without asking the machine.
// Both tables list the models in the same order: the model row of a device is the position of
// its PCI device ID among the vendor's four.
#pragma once

#include <array>
#include <cstdint>

#include "common/register_field.h"

namespace rudovad {

constexpr uint32_t kModelCount = 4;

struct VendorDescriptor {
    const char* shortName;
    const char* vendorId;
    std::array<const char*, kModelCount> deviceIds;
    std::array<const char*, kModelCount> chipsetDates;
    const char* statusPath;
    const char* coreCountPath;
    std::array<const char*, kModelCount> modelNames;
    const char* manufacturer;
    // The package manager's listings name the driver's packages with these texts
    // (host/package_queries.cpp runs them).
    const char* driverModuleName;
    const char* packageDescription;
    // Each tag is a 4-byte field: its text followed by NUL bytes; compared over all 4 bytes.
    std::array<std::array<char, 4>, kModelCount> imageTags;
    std::array<char, 4> universalImageTag;
    const char* moduleParameterDir;
};

struct WindowSpan {
    uint64_t offset;
    uint64_t size;
};

constexpr uint32_t kControlFieldCount = 11;
constexpr uint32_t kWindowCount = 5;

struct ModelRecord {
    const char* processNode;
    const char* modelText1;  // a model text no document item shows
    const char* pixelFillRate;
    const char* textureFillRate;
    const char* maxFrequency;
    uint32_t vpuCount;
    // Offset of the firmware register block inside the first memory region.
    uint32_t registerBlockOffset;
    // Offset of the block holding the doorbell inside the first memory region.
    uint32_t doorbellBlockOffset;
    // Mailbox and command fields; index 10 (doorbell) is relative to the doorbell block, all
    // others to the register block. Indices are named in firmware_contract.h.
    std::array<RegisterField, kControlFieldCount> controlFields;
    // Windows inside the second memory region; indices are named in firmware_contract.h.
    std::array<WindowSpan, kWindowCount> windowLayout;
};

extern const std::array<VendorDescriptor, 1> vendorTable;
extern const std::array<ModelRecord, kModelCount> modelTable;

}  // namespace rudovad
