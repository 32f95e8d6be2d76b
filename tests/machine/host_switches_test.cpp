// The two host switches, run by the library's internal code inside the machine: the PCI
// enable flag and the driver's prohibit_umd_gtt_alloc parameter.
#include <string>
#include <vector>

#include "host_support.h"

namespace rudovad::test {
namespace {

// Runs the two host switches through host_probe and compares both the returned number and the text
// left in the simulated sysfs file. The enable tests work on a flag file per PCI device, the GTT
// tests on one parameter file of the driver module, whichever device is named. Reading the file
// back matters as much as the result, since it shows whether a write took place. The machine must
// stay alive until that read.
std::string enablePath(const sim::Machine& machine, const std::string& bdf) {
    return machine.sysDir() + "/bus/pci/devices/" + bdf + "/enable";
}

std::string gttPath(const sim::Machine& machine) {
    return machine.sysDir() + "/module/qorvgpu/parameters/prohibit_umd_gtt_alloc";
}

// The value -100 stands for a probe that printed nothing; no test here expects it, so it cannot
// pass for a real result.
int resultOf(const sim::Machine& machine, const std::string& step) {
    std::vector<Json> results = runHostProbe(machine, {step});
    return results.empty() ? -100 : results[0].at("result").get<int>();
}

TEST(HostSwitches, EnableReadsTheFlagAndWritesOnlyWhenOff) {
    struct Case {
        const char* what;
        const char* flag;
        const char* argument;  // the BDF passed
        int result;
        const char* flagAfter;
    };
    // The text left behind tells a write from no write: a flag switched on by the call reads 0x1,
    // while one that was already on keeps its own 1 or 5.
    const Case cases[] = {
        {"already on", "1\n", "0000:01:00.0", 0, "1\n"},
        {"off is turned on", "0\n", "0000:01:00.0", 0, "0x1\n"},
        {"address without its domain", "0\n", "01:00.0", 0, "0x1\n"},
        {"upper-case hexadecimal digits", "0\n", "0000:01:00.0", 0, "0x1\n"},
        {"any number but 0 is on", "5\n", "01:00.0", 0, "5\n"},
    };
    for (const Case& c : cases) {
        sim::MachineDesc desc = machineOfModels({"a300"});
        desc.driver.pciEnable[gpuAddress(0)].value = c.flag;
        sim::Machine machine(desc);
        EXPECT_EQ(resultOf(machine, std::string("enable:") + c.argument), c.result) << c.what;
        EXPECT_EQ(readFile(enablePath(machine, gpuAddress(0))), c.flagAfter) << c.what;
    }
}

TEST(HostSwitches, EnableFailures) {
    sim::MachineDesc desc = machineOfModels({"a300", "a210"});
    desc.driver.pciEnable[gpuAddress(0)].value = "0\n";
    desc.driver.pciEnable[gpuAddress(1)].refusesWrites = true;
    sim::Machine machine(desc);
    // The GPUs sit on buses 01 and 02, so bus 0a is absent. The second call can only give 7 if
    // that flag reads as off, because a flag already on returns 0 without a write.
    std::vector<Json> results =
        runHostProbe(machine, {"enable:0000:0a:00.0", "enable:" + gpuAddress(1)});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].at("result"), 6) << "no such device";
    EXPECT_EQ(results[1].at("result"), 7) << "the flag refuses the write";
}

// A text that is not a PCI address never reaches a shell.
TEST(HostSwitches, EnableRefusesWhatIsNoPciAddress) {
    // Besides shell syntax and a path that climbs out of the device directory, the list has near
    // misses: no text, a one-digit bus and a trailing space.
    const std::string refused[] = {
        "01:00.0;touch${IFS}$RUDOVAD_SIM_ROOT/injected;#",
        "$(touch${IFS}$RUDOVAD_SIM_ROOT/injected)",
        "0000:01:00.0/../../../../../../$RUDOVAD_SIM_ROOT/injected",
        "",
        "1:00.0",
        "0000:01:00.0 ",
    };
    sim::MachineDesc desc = machineOfModels({"a300"});
    desc.driver.pciEnable[gpuAddress(0)].value = "0\n";
    sim::Machine machine(desc);
    for (const std::string& bdf : refused) {
        EXPECT_EQ(resultOf(machine, "enable:" + bdf), 6) << bdf;
    }
    EXPECT_FALSE(std::ifstream(machine.root() + "/injected").good());
    // Some refused texts begin with this GPU's real address; the unchanged flag shows that they
    // were not cut down to it and used.
    EXPECT_EQ(readFile(enablePath(machine, gpuAddress(0))), "0\n");
}

TEST(HostSwitches, GttParameterTakesOneOrZero) {
    sim::MachineDesc desc = machineOfModels({"a300", "a210"});
    sim::Machine machine(desc);
    // The values go 1, 0, 1, so each call has to change what the one before it left. The devices
    // differ, yet the same file changes.
    EXPECT_EQ(resultOf(machine, "gtt:1:" + gpuAddress(1)), 0);
    EXPECT_EQ(readFile(gttPath(machine)), "1\n");
    EXPECT_EQ(resultOf(machine, "gtt:0:" + gpuAddress(0)), 0);
    EXPECT_EQ(readFile(gttPath(machine)), "0\n");
    // No BDF: the first device.
    EXPECT_EQ(resultOf(machine, "gtt:1:"), 0);
    EXPECT_EQ(readFile(gttPath(machine)), "1\n");
}

TEST(HostSwitches, GttNeedsAKnownDeviceAndTheDriver) {
    {
        sim::Machine machine(machineOfModels({"a300"}));
        // An unknown device gives 3 here, where enable gives 6. The short form 01:00.0, which
        // enable accepts, counts as unknown too.
        EXPECT_EQ(resultOf(machine, "gtt:1:0000:0a:00.0"), 3);
        EXPECT_EQ(resultOf(machine, "gtt:1:01:00.0"), 3) << "the registry's own address form";
        EXPECT_EQ(readFile(gttPath(machine)), "0\n");
    }
    {
        sim::MachineDesc noGpu;
        sim::Machine machine(noGpu);
        EXPECT_EQ(resultOf(machine, "gtt:1:"), 3);
        EXPECT_EQ(readFile(gttPath(machine)), "0\n");
    }
    {
        sim::MachineDesc desc = machineOfModels({"a300"});
        // The GPU is still found in this case, so the result differs from the 3 of a missing
        // device.
        desc.driver.moduleLoaded = false;
        sim::Machine machine(desc);
        EXPECT_EQ(resultOf(machine, "gtt:1:" + gpuAddress(0)), -3) << "no module parameters";
    }
}

}  // namespace
}  // namespace rudovad::test
