// The device registry on a simulated machine discovered in this process: lookup by address,
// discovery on first use, the records it keeps, and one lock for its users and the exported
// calls.
#include "registry/device_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "machine_in_process.h"

namespace rudovad::testing {
namespace {

constexpr const char* kA300 = "0000:03:00.0";  // board 0 of the demo machine, model row 0
constexpr const char* kA210 = "0000:83:00.0";  // board 1, model row 3
constexpr const char* kNobody = "0000:ff:00.0";

class DeviceRegistry : public ::testing::Test {
  protected:
    MachineInProcess machine{sim::defaultMachineDesc()};
};

size_t knownDevices() {
    size_t count = 0;
    withDevices([&](DeviceList& devices) { count = devices.size(); });
    return count;
}

TEST_F(DeviceRegistry, WithDeviceFindsTheGpuAtItsAddress) {
    struct Case {
        const char* asked;
        bool found;
        const char* bdf;  // of the device the task is given
        uint32_t modelRow;
    };
    const Case cases[] = {
        {kA300, true, kA300, 0},
        {kA210, true, kA210, 3},
        {nullptr, true, kA300, 0},  // no address: the first GPU
        {kNobody, false, "", 0},
        {"0000:03:00", false, "", 0},  // a prefix of an address is not the address
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked != nullptr ? c.asked : "null");
        int runs = 0;
        std::string bdf;
        uint32_t modelRow = 99;
        bool hasBoard = false;
        const bool found = withDevice(c.asked, [&](RegisteredDevice& device) {
            ++runs;
            bdf = device.pci().bdf;
            modelRow = device.pci().modelIndex;
            hasBoard = device.board() != nullptr;
        });
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(runs, c.found ? 1 : 0);
        if (c.found) {
            EXPECT_EQ(bdf, c.bdf);
            EXPECT_EQ(modelRow, c.modelRow);
            // Both boards of the demo machine lie in regions that hold them.
            EXPECT_TRUE(hasBoard);
        }
    }
}

TEST_F(DeviceRegistry, DiscoversOnFirstUseAndKeepsItsRecords) {
    EXPECT_EQ(knownDevices(), 0u);
    const RegisteredDevice* first = nullptr;
    ASSERT_TRUE(withDevice(kA210, [&](RegisteredDevice& device) { first = &device; }));
    EXPECT_EQ(knownDevices(), 2u);
    // A later lookup finds the same record: nothing is discovered again.
    const RegisteredDevice* again = nullptr;
    ASSERT_TRUE(withDevice(kA210, [&](RegisteredDevice& device) { again = &device; }));
    EXPECT_EQ(again, first);
}

TEST_F(DeviceRegistry, AbsentAddressStillDiscoversTheOthers) {
    EXPECT_FALSE(withDevice(kNobody, [](RegisteredDevice& /*device*/) {}));
    EXPECT_EQ(knownDevices(), 2u);
}

TEST_F(DeviceRegistry, EveryChangeOfTheListIsANewGeneration) {
    uint64_t empty = 0;
    uint64_t discovered = 0;
    uint64_t kept = 0;
    uint64_t again = 0;
    withDevices([&](DeviceList& devices) {
        empty = devices.generation();
        ASSERT_TRUE(devices.discoverIfEmpty());
        discovered = devices.generation();
        ASSERT_TRUE(devices.discoverIfEmpty());
        kept = devices.generation();
        ASSERT_TRUE(devices.discoverAgain());
        again = devices.generation();
        EXPECT_EQ(devices.size(), 2u);
    });
    EXPECT_NE(discovered, empty);
    EXPECT_EQ(kept, discovered);
    EXPECT_NE(again, discovered);
    forgetDevices();
    EXPECT_EQ(knownDevices(), 0u);
}

TEST_F(DeviceRegistry, ATaskThatThrowsLeavesTheLockFree) {
    EXPECT_THROW(
        withDevice(kA300,
                   [](RegisteredDevice& /*device*/) { throw std::runtime_error("task failed"); }),
        std::runtime_error);
    // Taken again by this thread: a lock left held would never return.
    EXPECT_TRUE(withDevice(kA300, [](RegisteredDevice& /*device*/) {}));
}

TEST(DeviceRegistryWithoutGpus, FindsNothingAndRunsNothing) {
    sim::MachineDesc desc = sim::defaultMachineDesc();
    desc.gpus.clear();
    MachineInProcess machine(desc, false);
    int runs = 0;
    EXPECT_FALSE(withDevice(nullptr, [&](RegisteredDevice& /*device*/) { ++runs; }));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(knownDevices(), 0u);
}

}  // namespace
}  // namespace rudovad::testing
