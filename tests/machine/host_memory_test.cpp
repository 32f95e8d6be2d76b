// Video memory in use: the sum of the VramUsage lines of gpu_dynamic_info, read by the
// library's own code inside the machine.
#include <string>
#include <vector>

#include "host_support.h"

namespace rudovad::test {
namespace {

TEST(HostMemory, SumOfTheVramUsageLines) {
    struct Case {
        const char* what;
        const char* file;  // nullptr: no sysdbg.N device
        bool ok;
        const char* expected;
    };
    const Case cases[] = {
        {"several lines", "VramUsage(kernel): 100 MiB\nOther: 5\nVramUsage(user): 250 MiB\n", true,
         "350"},
        {"unit word after the number", "VramUsage: 1536 MiB\n", true, "1536"},
        {"whole part of a decimal", "VramUsage: 12.9 MiB\n", true, "12"},
        {"line without a digit adds nothing", "VramUsage: none\nVramUsage: 7\n", true, "7"},
        {"spaces inside the number", "VramUsage: 1 024\n", true, "1024"},
        {"no VramUsage line", "FirmwareReleaseTime: 2024.03.18\n", true, "0"},
        {"case-sensitive label", "vramusage: 100\n", true, "0"},
        {"empty file", "", true, "0"},
        {"no file", nullptr, false, ""},
    };
    const size_t count = sizeof cases / sizeof cases[0];
    sim::MachineDesc desc;
    std::vector<std::string> steps;
    for (size_t i = 0; i < count; ++i) {
        if (cases[i].file != nullptr) {
            desc.driver.dynamicInfo[static_cast<int>(i)] = cases[i].file;
        }
        steps.push_back("vram:" + std::to_string(i));
    }
    sim::Machine machine(desc);
    std::vector<Json> results = runHostProbe(machine, steps);
    ASSERT_EQ(results.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(results[i].at("ok"), cases[i].ok) << cases[i].what;
        EXPECT_EQ(results[i].at("text"), cases[i].expected) << cases[i].what;
    }
}

// A number above 2147483647, or a sum that would pass it, counts as 2147483647.
TEST(HostMemory, LargeNumbersSaturate) {
    struct Case {
        const char* file;
        const char* expected;
    };
    const Case cases[] = {
        {"VramUsage: 2147483647\n", "2147483647"},
        {"VramUsage: 2147483648\n", "2147483647"},
        {"VramUsage: 4294967396\n", "2147483647"},
        {"VramUsage: 99999999999999999999999999\n", "2147483647"},
        {"VramUsage: 2000000000\nVramUsage: 2000000000\n", "2147483647"},
        {"VramUsage: 2147483000\nVramUsage: 647\n", "2147483647"},
        {"VramUsage: 4294967295\nVramUsage: 1\n", "2147483647"},
    };
    const size_t count = sizeof cases / sizeof cases[0];
    sim::MachineDesc desc;
    std::vector<std::string> steps;
    for (size_t i = 0; i < count; ++i) {
        desc.driver.dynamicInfo[static_cast<int>(i)] = cases[i].file;
        steps.push_back("vram:" + std::to_string(i));
    }
    sim::Machine machine(desc);
    std::vector<Json> results = runHostProbe(machine, steps);
    ASSERT_EQ(results.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(results[i].at("text"), cases[i].expected) << cases[i].file;
    }
}

TEST(HostMemory, PercentIsEmptyWithoutTheUsageFile) {
    Json info = infoDocument(machineOfModels({"a300"}));
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(dynamicItem(info, 0, "GPU_USAGE_VIDEO_STORAGE_PERCENT"), "");
}

}  // namespace
}  // namespace rudovad::test
