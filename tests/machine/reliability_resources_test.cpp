// The library holds nothing between calls: after thousands of calls of each exported function
// on a simulated machine, the host process has the same open descriptors and mappings as
// before, and its resident memory has not grown.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "sim/machine.h"
#include "sim/sandbox.h"

namespace rudovad::test {
namespace {

using Json = nlohmann::json;

constexpr unsigned kCallsPerFunction = 10000;
// idev_get_device discovers again on every call and so runs lspci twice (the listing and the
// verbose listing the regions come from). Measured: about 21 ms a call on a 15-core machine and 36
// ms pinned to two cores, so 10,000 calls would take six minutes per build; 1000 take about 36 s.
constexpr unsigned kSummaryCalls = 1000;
// VmRSS after the calls minus before, measured in the plain build on the two-GPU machine:
// 0 KiB in each of five runs (after the probe's warm-up). The bound leaves room for the
// allocator's page-level jitter; a leak of 26 bytes per idev_get_info call already exceeds it.
constexpr long kRssGrowthBoundKiB = 256;
constexpr double kTimeoutSeconds = 600;

TEST(ReliabilityResources, ThousandsOfCallsLeaveDescriptorsMappingsAndMemoryAsTheyWere) {
    sim::Machine machine(sim::defaultMachineDesc());
    sim::SandboxOptions options;
    options.timeoutSeconds = kTimeoutSeconds;
    sim::RunResult run =
        sim::runInMachine(machine,
                          {RUDOVAD_RELIABILITY_PROBE_PATH, RUDOVAD_LIBRARY_PATH, "resources",
                           std::to_string(kCallsPerFunction), std::to_string(kSummaryCalls),
                           std::to_string(machine.desc().gpus.size())},
                          options);
    // A leak that LeakSanitizer finds makes the probe exit non-zero with a report.
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("LeakSanitizer"), std::string::npos) << run.err;
    Json out = Json::parse(run.out);
    EXPECT_EQ(out.at("failures"), 0) << out.at("firstFailure");

    const Json& calls = out.at("calls");
    EXPECT_EQ(calls.at("idev_protocol_version").at("count"), kCallsPerFunction);
    EXPECT_EQ(calls.at("idev_get_vendor_name").at("count"), kCallsPerFunction);
    EXPECT_EQ(calls.at("idev_get_info").at("count"), kCallsPerFunction);
    EXPECT_EQ(calls.at("idev_get_device").at("count"), kSummaryCalls);

    const Json& before = out.at("before");
    const Json& after = out.at("after");
    EXPECT_EQ(after.at("fds"), before.at("fds")) << out.dump();
    EXPECT_EQ(after.at("memMaps"), 0) << out.dump();
    ASSERT_GT(before.at("rssKiB").get<long>(), 0) << out.dump();
    // Under AddressSanitizer the allocator maps more room as its quarantine fills (measured: 4
    // or 5 more mappings and 300 MB more resident memory after the calls); there only the
    // mappings of /dev/mem are counted, and LeakSanitizer checks the memory.
    if (!out.at("sanitized").get<bool>()) {
        EXPECT_EQ(after.at("maps"), before.at("maps")) << out.dump();
        EXPECT_LE(after.at("rssKiB").get<long>() - before.at("rssKiB").get<long>(),
                  kRssGrowthBoundKiB)
            << out.dump();
    }
    RecordProperty("measurements", out.dump());
}

}  // namespace
}  // namespace rudovad::test
