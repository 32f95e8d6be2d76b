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
        /* shortName */ "qorv",
        /* vendorId */ "7e3a",
        /* deviceIds */ {"a300", "a310", "a200", "a210"},
        /* chipsetDates */ {"2022/05", "2024/01", "2022/09", "2021/03"},
        /* statusPath */ "/sys/kernel/debug/qorv/status",
        /* coreCountPath */ "/sys/module/qorvgpu/parameters/gpu_core_num",
        /* modelNames */ {"Vestral II", "Vestral II", "Vestral I", "Vestral I"},
        // Full-width parentheses, UTF-8.
        /* manufacturer */ "Quorvane\xEF\xBC\x88ID:7e3a\xEF\xBC\x89",
        /* driverModuleName */ "qorvgpu",
        /* packageDescription */ "Quorvane Vestral",
        /* imageTags */
        {{{'T', '0', 0, 0}, {'T', '0', 'M', 0}, {'T', '1', 0, 0}, {'T', '1', 'P', 0}}},
        /* universalImageTag */ {'T', 'X', 0, 0},
        /* moduleParameterDir */ "/sys/module/qorvgpu/parameters/",
    },
}};

const std::array<ModelRecord, kModelCount> modelTable = {{
    {
        /* a300 */
        /* processNode */ "14",
        /* modelText1 */ "15",
        /* pixelFillRate */ "48",
        /* textureFillRate */ "48",
        /* maxFrequency */ "0",
        /* vpuCount */ 2,
        /* registerBlockOffset */ 0x02D81000,
        /* doorbellBlockOffset */ 0x02D40000,
        /* controlFields */ controlFieldsWithDoorbell({0x60, 0, 1}),
        /* windowLayout */ kWindowLayout,
    },
    {
        /* a310 */
        /* processNode */ "14",
        /* modelText1 */ "15",
        /* pixelFillRate */ "24",
        /* textureFillRate */ "24",
        /* maxFrequency */ "0",
        /* vpuCount */ 1,
        /* registerBlockOffset */ 0x002E1000,
        /* doorbellBlockOffset */ 0x002D0000,
        /* controlFields */ controlFieldsWithDoorbell({0x68, 29, 1}),
        /* windowLayout */ kWindowLayout,
    },
    {
        /* a200 */
        /* processNode */ "",
        /* modelText1 */ "",
        /* pixelFillRate */ "160",
        /* textureFillRate */ "160",
        /* maxFrequency */ "",
        /* vpuCount */ 6,
        /* registerBlockOffset */ 0x00C88000,
        /* doorbellBlockOffset */ 0x03200C00,
        /* controlFields */ controlFieldsWithDoorbell({0x88, 30, 1}),
        /* windowLayout */ kWindowLayout,
    },
    {
        /* a210 */
        /* processNode */ "12",
        /* modelText1 */ "30",
        /* pixelFillRate */ "160",
        /* textureFillRate */ "160",
        /* maxFrequency */ "1250",
        /* vpuCount */ 6,
        /* registerBlockOffset */ 0x00C88000,
        /* doorbellBlockOffset */ 0x03200C00,
        /* controlFields */ controlFieldsWithDoorbell({0x88, 30, 1}),
        /* windowLayout */ kWindowLayout,
    },
}};

}  // namespace rudovad
