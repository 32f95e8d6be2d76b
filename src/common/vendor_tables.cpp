#include "common/vendor_tables.h"

namespace rudovad {

namespace {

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

}  // namespace

const std::array<VendorDescriptor, 1> vendorTable = {{
    {
        "qorv",
        "7e3a",
        {"a300", "a310", "a200", "a210"},
        {"2022/05", "2024/01", "2022/09", "2021/03"},
        "/sys/kernel/debug/qorv/status",
        "/sys/module/qorvgpu/parameters/gpu_core_num",
        {"Vestral II", "Vestral II", "Vestral I", "Vestral I"},
        "Quorvane\xEF\xBC\x88ID:7e3a\xEF\xBC\x89",  // full-width parentheses, UTF-8
        "qorvgpu",
        "Quorvane Vestral",
        {{{'T', '0', 0, 0}, {'T', '0', 'M', 0}, {'T', '1', 0, 0}, {'T', '1', 'P', 0}}},
        {'T', 'X', 0, 0},
        "/sys/module/qorvgpu/parameters/",
    },
}};

const std::array<ModelRecord, kModelCount> modelTable = {{
    {"14", "15", "48", "48", "0", 2, 0x02D81000, 0x02D40000,
     controlFieldsWithDoorbell({0x60, 0, 1}), kWindowLayout},
    {"14", "15", "24", "24", "0", 1, 0x002E1000, 0x002D0000,
     controlFieldsWithDoorbell({0x68, 29, 1}), kWindowLayout},
    {"", "", "160", "160", "", 6, 0x00C88000, 0x03200C00, controlFieldsWithDoorbell({0x88, 30, 1}),
     kWindowLayout},
    {"12", "30", "160", "160", "1250", 6, 0x00C88000, 0x03200C00,
     controlFieldsWithDoorbell({0x88, 30, 1}), kWindowLayout},
}};

}  // namespace rudovad
