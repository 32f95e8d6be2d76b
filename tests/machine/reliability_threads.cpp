// Several host threads call all four exported functions at once on a simulated machine. The
// library serialises the calls that touch its device list, so every call must give a whole,
// correct document; in a ThreadSanitizer build a data race inside the library fails the test
// through the sanitizer's report and exit status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "sim/machine.h"
#include "sim/sandbox.h"

namespace rudovad::test {
namespace {

using Json = nlohmann::json;

constexpr unsigned kThreads = 6;
constexpr unsigned kSeconds = 3;
// The probe needs kSeconds plus its start and the last calls in flight; under ThreadSanitizer
// on two cores a summary call takes a few tenths of a second.
constexpr double kTimeoutSeconds = 120;

constexpr const char* kFunctions[] = {"idev_protocol_version", "idev_get_vendor_name",
                                      "idev_get_info", "idev_get_device"};

struct MachineCase {
    const char* what;
    sim::MachineDesc (*desc)();
};

sim::MachineDesc oneGpuMachine() {
    sim::MachineDesc desc = sim::defaultMachineDesc();
    desc.gpus.resize(1);
    sim::giveDefaultContents(desc);
    return desc;
}

const MachineCase kMachines[] = {
    {"the two-GPU demo machine", sim::defaultMachineDesc},
    {"one GPU", oneGpuMachine},
};

TEST(ReliabilityThreads, ConcurrentCallsGiveWholeCorrectDocumentsWithoutARace) {
    for (const MachineCase& machineCase : kMachines) {
        SCOPED_TRACE(machineCase.what);
        sim::Machine machine(machineCase.desc());
        sim::SandboxOptions options;
        options.timeoutSeconds = kTimeoutSeconds;
        sim::RunResult run =
            sim::runInMachine(machine,
                              {RUDOVAD_RELIABILITY_PROBE_PATH, RUDOVAD_LIBRARY_PATH, "stress",
                               std::to_string(kSeconds), std::to_string(kThreads),
                               std::to_string(machine.desc().gpus.size())},
                              options);
        // ThreadSanitizer exits with 66 after a report; the text names the race.
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(run.err.find("ThreadSanitizer"), std::string::npos) << run.err;
        Json out = Json::parse(run.out);
        EXPECT_EQ(out.at("failures"), 0) << out.at("firstFailure");
        for (const char* function : kFunctions) {
            EXPECT_GT(out.at("calls").at(function).get<unsigned long>(), 0u) << function;
        }
        RecordProperty(machineCase.what, out.dump());
    }
}

}  // namespace
}  // namespace rudovad::test
