// The "vpus" section: every VPU of the device, numbered machine-wide, with its load.
#include <string>
#include <vector>

#include "host_support.h"

namespace rudovad::test {
namespace {

std::vector<std::string> vpuNames(const Json& device) {
    std::vector<std::string> names;
    for (const Json& vpu : device.at("vpus")) {
        names.push_back(vpu.at("VPU_ID"));
    }
    return names;
}

TEST(HostVpus, NumberingPerModelAndDevice) {
    struct Case {
        std::vector<std::string> models;
        std::vector<std::vector<std::string>> names;
    };
    const Case cases[] = {
        {{"a310", "a310"}, {{"vpu0"}, {"vpu1"}}},
        {{"a300", "a300"}, {{"vpu0", "vpu1"}, {"vpu2", "vpu3"}}},
        {{"a200", "a200"},
         {{"vpu0", "vpu1", "vpu2", "vpu3", "vpu4", "vpu5"},
          {"vpu6", "vpu7", "vpu8", "vpu9", "vpu10", "vpu11"}}},
        // Each device counts from its ordinal times its own model's VPU count.
        {{"a310", "a210"}, {{"vpu0"}, {"vpu6", "vpu7", "vpu8", "vpu9", "vpu10", "vpu11"}}},
    };
    for (const Case& c : cases) {
        Json info = infoDocument(machineOfModels(c.models));
        ASSERT_EQ(info.size(), c.names.size()) << c.models[0];
        for (size_t device = 0; device < c.names.size(); ++device) {
            EXPECT_EQ(vpuNames(info[device]), c.names[device]) << c.models[0] << " " << device;
        }
    }
}

TEST(HostVpus, LoadFromEachStatusFile) {
    struct Case {
        const char* what;
        const char* file;  // nullptr: no vpu_status
        const char* expected;
    };
    const Case cases[] = {
        {"load with its unit", "VPU ID: 0\nVpuLoadUsage: 35%\nVpuFreq: 700MHz\n", "35"},
        {"missing file", nullptr, "0"},
        {"no load line", "VPU ID: 1\nState: idle\n", "0"},
        {"first load line wins", "VpuLoadUsage: 12%\nVpuLoadUsage: 99%\n", "12"},
        {"case-sensitive label", "vpuloadusage: 50%\n", "0"},
        {"short line keeps 0", "VpuLoadUsage:\nVpuLoadUsage: 40%\n", "0"},
        {"one character after the cut", "VpuLoadUsage: %\n", ""},
        {"cut at a fixed position", "  VpuLoadUsage: 7%\n", ": 7"},
    };
    const size_t count = sizeof cases / sizeof cases[0];
    // Model a200 has six VPUs per device: cases 0 to 5 on device 0, the rest on device 1.
    sim::MachineDesc desc = machineOfModels({"a200", "a200"});
    for (size_t i = 0; i < count; ++i) {
        if (cases[i].file != nullptr) {
            desc.driver.vpuStatus[static_cast<unsigned>(i)] = cases[i].file;
        }
    }
    Json info = infoDocument(desc);
    ASSERT_EQ(info.size(), 2u);
    for (size_t i = 0; i < count; ++i) {
        const Json& vpu = info[i / 6]["vpus"][i % 6];
        EXPECT_EQ(vpu["VPU_ID"], "vpu" + std::to_string(i)) << cases[i].what;
        EXPECT_EQ(vpu["VPU_USAGE"], cases[i].expected) << cases[i].what;
    }
    // Members are written VPU_ID first; the info document sorts them, which keeps that order.
    EXPECT_EQ(info[0]["vpus"][0].begin().key(), "VPU_ID");
}

TEST(HostVpus, NoDebugfsListsEveryVpuWithLoadZero) {
    Json info = infoDocument(machineOfModels({"a300"}));
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0]["vpus"], Json::parse(R"([{"VPU_ID":"vpu0","VPU_USAGE":"0"},
                                                {"VPU_ID":"vpu1","VPU_USAGE":"0"}])"));
}

}  // namespace
}  // namespace rudovad::test
