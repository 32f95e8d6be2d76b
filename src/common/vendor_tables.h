// What the library knows of the GPU maker and its four models without asking the machine: one
// row for the vendor and one row per model. A device's model row is the row whose PCI device
// ID the listing names; every fact of a model is a column of its row.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "common/hex_digit.h"
#include "common/register_field.h"

namespace rudovad {

constexpr uint32_t kModelCount = 4;

struct VendorDescriptor {
    const char* shortName;
    const char* vendorId;
    const char* statusPath;
    const char* coreCountPath;
    const char* manufacturer;
    // The package manager's listings name the driver's packages with these texts
    // (host/package_queries.cpp runs them).
    const char* driverModuleName;
    const char* packageDescription;
    // The tag of an image every model takes; a 4-byte field like ModelRow::imageTag.
    std::array<char, 4> universalImageTag;
    const char* moduleParameterDir;
};

struct WindowSpan {
    uint64_t offset;
    uint64_t size;
};

constexpr uint32_t kControlFieldCount = 11;
constexpr uint32_t kWindowCount = 5;

// How the PCB version of board information block 1 becomes the document's text: a leading
// 'G' or 'I' prefix up to the first '-' is cut on every model; some boards carry one more
// prefix, cut after it.
enum class PcbVersionRule {
    CutLetterPrefix,
    CutLetterPrefixAndOneMore,
};

struct ModelRow {
    // PCI device ID as lspci prints it: four lower-case hexadecimal digits.
    const char* deviceId;
    const char* name;
    const char* chipsetDate;
    // The summary's GPU type code: the vendor row's digit, then the model row's.
    const char* typeCode;
    // The variant tag of this model's firmware images: its text followed by NUL bytes,
    // compared over all 4 bytes.
    std::array<char, 4> imageTag;
    // The "GPU_TYPE" values of board information block 1 that stand for this model, one bit
    // each (bit n for value n).
    uint32_t gpuTypeValues;
    PcbVersionRule pcbRule;
    uint32_t vpuCount;
    const char* processNode;
    const char* modelText1;  // a model text no document item shows
    const char* pixelFillRate;
    const char* textureFillRate;
    const char* maxFrequency;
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

namespace model_columns {

// Fields 0 to 9 are the same on every model; 10 (the doorbell) is set per row.
constexpr std::array<RegisterField, kControlFieldCount> controlFieldsWithDoorbell(
    RegisterField doorbell) {
    return {{
        {0xF4, 0, 16},  // request address, low half
        {0xF0, 0, 16},  // request address, high half
        {0xF8, 8, 4},   // completion code
        {0xF8, 0, 1},   // completion flag
        {0xF8, 0, 16},  // status word
        {0xFC, 14, 1},  // write request
        {0xFC, 15, 1},  // read request
        {0xFC, 0, 32},  // command word
        {0xFC, 7, 1},   // command flag bit 7
        {0xFC, 8, 1},   // command flag bit 8
        doorbell,
    }};
}

constexpr std::array<WindowSpan, kWindowCount> kWindowLayout = {{
    {0xA00000, 0x100400},  // transfer window
    {0xB80000, 0x100000},  // log ring
    {0xD01000, 0x2000},    // board information block 1
    {0xCFE000, 0x2000},    // board information block 0
    {0xE00000, 0x300000},  // large transfer window
}};

constexpr uint32_t gpuTypes(std::initializer_list<uint32_t> values) {
    uint32_t bits = 0;
    for (uint32_t value : values) {
        bits |= 1u << value;
    }
    return bits;
}

}  // namespace model_columns

inline constexpr std::array<ModelRow, kModelCount> kModels = {{
    {
        /* deviceId */ "a300",
        /* name */ "Vestral II",
        /* chipsetDate */ "2022/05",
        /* typeCode */ "00",
        /* imageTag */ {'T', '0', 0, 0},
        /* gpuTypeValues */ model_columns::gpuTypes({0, 4, 5}),
        /* pcbRule */ PcbVersionRule::CutLetterPrefix,
        /* vpuCount */ 2,
        /* processNode */ "14",
        /* modelText1 */ "15",
        /* pixelFillRate */ "48",
        /* textureFillRate */ "48",
        /* maxFrequency */ "0",
        /* registerBlockOffset */ 0x02D81000,
        /* doorbellBlockOffset */ 0x02D40000,
        /* controlFields */ model_columns::controlFieldsWithDoorbell({0x60, 0, 1}),
        /* windowLayout */ model_columns::kWindowLayout,
    },
    {
        /* deviceId */ "a310",
        /* name */ "Vestral II",
        /* chipsetDate */ "2024/01",
        /* typeCode */ "01",
        /* imageTag */ {'T', '0', 'M', 0},
        /* gpuTypeValues */ model_columns::gpuTypes({3}),
        /* pcbRule */ PcbVersionRule::CutLetterPrefix,
        /* vpuCount */ 1,
        /* processNode */ "14",
        /* modelText1 */ "15",
        /* pixelFillRate */ "24",
        /* textureFillRate */ "24",
        /* maxFrequency */ "0",
        /* registerBlockOffset */ 0x002E1000,
        /* doorbellBlockOffset */ 0x002D0000,
        /* controlFields */ model_columns::controlFieldsWithDoorbell({0x68, 29, 1}),
        /* windowLayout */ model_columns::kWindowLayout,
    },
    {
        /* deviceId */ "a200",
        /* name */ "Vestral I",
        /* chipsetDate */ "2022/09",
        /* typeCode */ "02",
        /* imageTag */ {'T', '1', 0, 0},
        /* gpuTypeValues */ model_columns::gpuTypes({1}),
        /* pcbRule */ PcbVersionRule::CutLetterPrefix,
        /* vpuCount */ 6,
        /* processNode */ "",
        /* modelText1 */ "",
        /* pixelFillRate */ "160",
        /* textureFillRate */ "160",
        /* maxFrequency */ "",
        /* registerBlockOffset */ 0x00C88000,
        /* doorbellBlockOffset */ 0x03200C00,
        /* controlFields */ model_columns::controlFieldsWithDoorbell({0x88, 30, 1}),
        /* windowLayout */ model_columns::kWindowLayout,
    },
    {
        /* deviceId */ "a210",
        /* name */ "Vestral I",
        /* chipsetDate */ "2021/03",
        /* typeCode */ "03",
        /* imageTag */ {'T', '1', 'P', 0},
        /* gpuTypeValues */ model_columns::gpuTypes({2}),
        /* pcbRule */ PcbVersionRule::CutLetterPrefixAndOneMore,
        /* vpuCount */ 6,
        /* processNode */ "12",
        /* modelText1 */ "30",
        /* pixelFillRate */ "160",
        /* textureFillRate */ "160",
        /* maxFrequency */ "1250",
        /* registerBlockOffset */ 0x00C88000,
        /* doorbellBlockOffset */ 0x03200C00,
        /* controlFields */ model_columns::controlFieldsWithDoorbell({0x88, 30, 1}),
        /* windowLayout */ model_columns::kWindowLayout,
    },
}};

// The row a model index names: discovery records only the known rows, and any other index
// reads row 0 rather than outside the table.
constexpr uint32_t knownModelRow(uint32_t modelIndex) {
    return modelIndex < kModelCount ? modelIndex : 0;
}
constexpr const ModelRow& modelOf(uint32_t modelIndex) {
    return kModels[knownModelRow(modelIndex)];
}

// The model's PCI device ID as a number; 0 when its text holds anything but hex digits.
constexpr uint32_t deviceIdNumber(const ModelRow& model) {
    uint32_t number = 0;
    for (const char* digit = model.deviceId; *digit != '\0'; ++digit) {
        const int value = hexDigitValue(*digit);
        if (value < 0) {
            return 0;
        }
        number = number * 16 + static_cast<uint32_t>(value);
    }
    return number;
}

// Whether a "GPU_TYPE" value of board information block 1 stands for the model.
constexpr bool gpuTypeNamesModel(uint32_t gpuType, const ModelRow& model) {
    return gpuType < 32 && ((model.gpuTypeValues >> gpuType) & 1u) != 0;
}

extern const std::array<VendorDescriptor, 1> vendorTable;

}  // namespace rudovad
