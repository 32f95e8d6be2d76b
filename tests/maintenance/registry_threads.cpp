// Registry users and exported calls from two threads at once, in this process: the registry's
// lock serialises them. Built with ThreadSanitizer beside the thread stress test, where a data
// race fails the test through the sanitizer's report and exit status.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "machine_in_process.h"
#include "maintenance/maintenance.h"
#include "registry/device_registry.h"
#include "rudovad.h"

namespace rudovad::testing {
namespace {

constexpr const char* kA300 = "0000:03:00.0";  // board 0 of the demo machine
constexpr const char* kA210 = "0000:83:00.0";  // board 1

// Registry users and exported calls from two threads at once: each holds the lock for its
// whole step, so the count kept inside the steps loses nothing (and the thread sanitizer sees
// no race in the devices' records).
TEST(DeviceRegistryThreads, RegistryUsersAndExportedCallsTakeTurns) {
    MachineInProcess machine(sim::defaultMachineDesc());
    constexpr int kSteps = 40;
    int stepsInside = 0;  // changed only under the registry's lock
    std::vector<char> document(1 << 20);
    std::vector<int> infoResults;
    std::thread documents([&] {
        for (int i = 0; i < kSteps / 4; ++i) {
            infoResults.push_back(
                idev_get_info(document.data(), static_cast<unsigned int>(document.size())));
            withDevices([&](DeviceList& /*devices*/) { ++stepsInside; });
        }
    });
    std::vector<BoardResult> registerResults;
    for (int i = 0; i < kSteps; ++i) {
        uint32_t word = 0;
        registerResults.push_back(maintenance::readRegister(0x74, kA300, word));
        withDevice(kA210, [&](RegisteredDevice& /*device*/) { ++stepsInside; });
    }
    documents.join();
    EXPECT_EQ(stepsInside, kSteps + kSteps / 4);
    EXPECT_EQ(infoResults, std::vector<int>(kSteps / 4, RUDOVAD_RESULT_DONE));
    EXPECT_EQ(registerResults, std::vector<BoardResult>(kSteps, BoardResult::Ok));
    EXPECT_EQ(std::string(document.data()).substr(0, 2), "[{");
}

}  // namespace
}  // namespace rudovad::testing
