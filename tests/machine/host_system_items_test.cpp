// System items taken from the vendor and model tables and from gpu_dynamic_info, through
// idev_get_info and idev_get_device on the simulated machine.
#include <string>
#include <vector>

#include "host_support.h"

namespace rudovad::test {
namespace {

// Checks the items that come from the model tables and from each GPU's gpu_dynamic_info file. The
// tests build a machine, request the information document and compare items by device index, so
// the order of GPUs in the machine must match the order of the expected rows. The firmware date is
// also compared in the device summary, which has to agree with the information document. The
// closing test takes the default machine and asks only that its items are filled, not what they
// hold.
const std::vector<std::string> kOneGpuPerModel = {"a300", "a310", "a200", "a210"};

TEST(HostSystemItems, TableItemsOfEveryModelRow) {
    struct Row {
        const char* name;
        const char* chipsetDate;
        const char* process;
        const char* pixelFillRate;
        const char* textureFillRate;
        const char* maxFrequency;
    };
    // Rows follow the order of kOneGpuPerModel. Two models share each name, so the other columns
    // tell them apart. An empty text and 0 are different results: a300 must show a maximum
    // frequency of 0, a200 none at all.
    const Row rows[] = {
        {"Vestral II", "2022/05", "14", "48", "48", "0"},
        {"Vestral II", "2024/01", "14", "24", "24", "0"},
        {"Vestral I", "2022/09", "", "160", "160", ""},
        {"Vestral I", "2021/03", "12", "160", "160", "1250"},
    };
    Json info = infoDocument(machineOfModels(kOneGpuPerModel));
    ASSERT_EQ(info.size(), 4u);
    for (size_t device = 0; device < 4; ++device) {
        const Row& row = rows[device];
        SCOPED_TRACE(kOneGpuPerModel[device]);
        EXPECT_EQ(staticItem(info, device, "GPU_NAME"), row.name);
        EXPECT_EQ(staticItem(info, device, "GPU_VENDOR_ID"), "7e3a");
        EXPECT_EQ(staticItem(info, device, "GPU_CHIPSET_PUBLISH_DATE"), row.chipsetDate);
        EXPECT_EQ(staticItem(info, device, "GPU_GENERATION_PROCESS"), row.process);
        EXPECT_EQ(staticItem(info, device, "GPU_PIXEL_FILLRATE"), row.pixelFillRate);
        EXPECT_EQ(staticItem(info, device, "GPU_TEXTURE_FILLRATE"), row.textureFillRate);
        EXPECT_EQ(staticItem(info, device, "GPU_MAX_FREQUENCY"), row.maxFrequency);
        EXPECT_EQ(staticItem(info, device, "GPU_MANUFACTURER_NAME"),
                  "Quorvane\xEF\xBC\x88ID:7e3a\xEF\xBC\x89");
        EXPECT_EQ(staticItem(info, device, "GPU_SUPPORT_OPENGL_VERSION"), "OpenGL(4.3)");
        EXPECT_EQ(staticItem(info, device, "GPU_SUPPORT_VULKAN_VERSION"), "Vulkan(1.2)");
        EXPECT_EQ(staticItem(info, device, "GPU_SUPPORT_OPENCL_VERSION"), "OpenCl(3.0)");
    }
}

TEST(HostSystemItems, DriverBackedItemsAreEmptyWithoutDriverAndPackages) {
    Json info = infoDocument(machineOfModels({"a300"}));
    ASSERT_EQ(info.size(), 1u);
    for (const char* key :
         {"GPU_DRIVER_VERSION", "GPU_DRIVER_PUBLISH_DATE", "GPU_FIRMWARE_PUBLISH_DATE"}) {
        EXPECT_EQ(staticItem(info, 0, key), "") << key;
    }
    // Usage that cannot be read is empty, not 0, which would look like a measured value.
    EXPECT_EQ(dynamicItem(info, 0, "GPU_USAGE_VIDEO_STORAGE_PERCENT"), "");
}

TEST(HostSystemItems, ManufacturerIsRawUtf8InTheDocumentText) {
    sim::Machine machine(machineOfModels({"a210"}));
    // The raw text is needed here: after parsing, an escaped character and a raw one give the same
    // string, so documentsOf could not show the difference.
    ProbeRun run = runProbe(machine, {kLargeBuffer});
    ASSERT_EQ(run.steps.size(), 1u) << run.err;
    std::string text = run.steps[0].at("text");
    EXPECT_NE(text.find("\"Quorvane\xEF\xBC\x88ID:7e3a\xEF\xBC\x89\""), std::string::npos);
    EXPECT_EQ(text.find("\\u"), std::string::npos);
}

// One gpu_dynamic_info per GPU; the firmware release time is the key line's text without
// white space from its first to its last digit.
TEST(HostSystemItems, FirmwareReleaseTimeFromDynamicInfo) {
    struct Case {
        const char* file;  // nullptr: no sysdbg.N device
        const char* expected;
    };
    // The table below keeps only a pointer into this string, so it has to be a named object that
    // outlives the cases.
    const std::string tooLong = "FirmwareReleaseTime: " + std::string(20000, '7') + "\n";
    // In the third case the first digit is the 2 of 2024 and the last is the 7, so the v before
    // and the )x after fall away and the spaces go: 2024-03-18(build7. A key line without a digit
    // is passed over for the next one. The key may follow other text on its line, but its case
    // must match. The overlong line gives nothing, not a shortened value.
    const Case cases[] = {
        {"FirmwareReleaseTime: 2024.03.18\n", "2024.03.18"},
        {"FirmwareReleaseTime: 2024 03 18\n", "20240318"},
        {"FirmwareReleaseTime:\tv2024-03-18 (build 7)x\n", "2024-03-18(build7"},
        {"FirmwareReleaseTime: unknown\nFirmwareReleaseTime: 2023.11.30\n", "2023.11.30"},
        {"VramUsage: 10\nBoard.FirmwareReleaseTime=2022/01/02 UTC\n", "2022/01/02"},
        {"firmwarereleasetime: 2024.01.01\n", ""},
        {"DriverReleaseTime: 2024.01.01\n", ""},
        {"", ""},
        {tooLong.c_str(), ""},
        {nullptr, ""},
    };
    const size_t count = sizeof cases / sizeof cases[0];
    sim::MachineDesc desc = machineOfModels(std::vector<std::string>(count, "a300"));
    for (size_t i = 0; i < count; ++i) {
        if (cases[i].file != nullptr) {
            // The key is the number N of sysdbg.N. A null case adds no entry, so that GPU has no
            // file while the others on the same machine do.
            desc.driver.dynamicInfo[static_cast<int>(i)] = cases[i].file;
        }
    }
    sim::Machine machine(desc);
    std::vector<Json> documents = documentsOf(machine, {kLargeBuffer, kLargeSummaryBuffer});
    ASSERT_EQ(documents.size(), 2u);
    for (size_t i = 0; i < count; ++i) {
        // Cut to 60 characters, as one case has 20000 digits and would flood the failure message.
        // The null check comes first because a std::string must not be built from a null pointer.
        const std::string shown = cases[i].file ? std::string(cases[i].file).substr(0, 60) : "-";
        EXPECT_EQ(staticItem(documents[0], i, "GPU_FIRMWARE_PUBLISH_DATE"), cases[i].expected)
            << shown;
        EXPECT_EQ(documents[1].at(i).at("firmware_publish_date"), cases[i].expected) << shown;
    }
}

// The instance number of sysdbg.N is the GPU's ordinal among the supported GPUs, not its bus.
TEST(HostSystemItems, DynamicInfoFollowsTheDeviceOrdinal) {
    sim::MachineDesc desc = machineOfModels({"a300", "a210"});
    // This function has the same vendor ID and its address lies between the two GPUs. Counting it
    // would give the second GPU instance 2 and so 2024.03.03; going by bus number would do the
    // same, and would give the first GPU 2024.02.02.
    desc.otherFunctions = {{"0000:01:00.1", "0403", "7e3a", "a301", "01", ""}};
    desc.driver.dynamicInfo[0] = "FirmwareReleaseTime: 2024.01.01\n";
    desc.driver.dynamicInfo[1] = "FirmwareReleaseTime: 2024.02.02\n";
    desc.driver.dynamicInfo[2] = "FirmwareReleaseTime: 2024.03.03\n";
    Json info = infoDocument(desc);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(staticItem(info, 0, "GPU_FIRMWARE_PUBLISH_DATE"), "2024.01.01");
    EXPECT_EQ(staticItem(info, 1, "GPU_FIRMWARE_PUBLISH_DATE"), "2024.02.02");
}

TEST(HostSystemItems, DemoMachineFillsEveryHostItem) {
    Json info = infoDocument(sim::defaultMachineDesc());
    ASSERT_EQ(info.size(), 2u);
    for (size_t device = 0; device < 2; ++device) {
        for (const char* key :
             {"GPU_NAME", "GPU_VENDOR_ID", "GPU_DRIVER_VERSION", "GPU_CHIPSET_PUBLISH_DATE",
              "GPU_DRIVER_PUBLISH_DATE", "GPU_FIRMWARE_PUBLISH_DATE", "GPU_MANUFACTURER_NAME",
              "GPU_BUS_INTERFACE_TYPE", "GPU_PIXEL_FILLRATE", "GPU_TEXTURE_FILLRATE"}) {
            EXPECT_NE(staticItem(info, device, key), "") << device << " " << key;
        }
        // A loop over an empty list checks nothing, so the cores must be shown to exist first. The
        // vpus have no such check: a device without them passes.
        ASSERT_FALSE(info[device]["cores"].empty()) << device;
        for (const Json& core : info[device]["cores"]) {
            EXPECT_NE(core["GPU_USAGE"], "0") << device;
        }
        for (const Json& vpu : info[device]["vpus"]) {
            EXPECT_NE(vpu["VPU_USAGE"], "0") << device << " " << vpu["VPU_ID"];
        }
    }
}

}  // namespace
}  // namespace rudovad::test
