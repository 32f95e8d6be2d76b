// rudovad-query, the user's tool, run with the real librudovad.so inside simulated machines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/sandbox.h"

#ifndef RUDOVAD_QUERY_PATH
#error "RUDOVAD_QUERY_PATH must name the built rudovad-query"
#endif

namespace rudovad {
namespace {

using Json = nlohmann::ordered_json;
using sim::Machine;
using sim::MachineDesc;
using sim::MemAccess;
using sim::RunResult;
using sim::SandboxOptions;

constexpr int kExitOk = 0;
constexpr int kExitNoGpu = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLoadFailed = 3;

constexpr const char* kInfoTitle = "Information document:\n";
constexpr const char* kSummaryTitle = "\nDevice summary:\n";

RunResult runQuery(const Machine& machine, std::vector<std::string> args,
                   const SandboxOptions& options = {}) {
    args.insert(args.begin(), RUDOVAD_QUERY_PATH);
    return sim::runInMachine(machine, args, options);
}

std::vector<std::string> withLibrary(std::vector<std::string> args) {
    args.insert(args.begin(), {"--lib", RUDOVAD_LIBRARY_PATH});
    return args;
}

// The text between two titles of the full output (to the end when to is empty).
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t start = text.find(from);
    if (start == std::string::npos) {
        return {};
    }
    const size_t begin = start + from.size();
    const size_t end = to.empty() ? text.size() : text.find(to, begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

Json parsed(const std::string& text) {
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::vector<std::string> bdfsOf(const Json& document) {
    std::vector<std::string> bdfs;
    for (const Json& device : document) {
        bdfs.push_back(device.value("bdf", ""));
    }
    return bdfs;
}

std::vector<std::string> bdfsOf(const MachineDesc& desc) {
    std::vector<std::string> bdfs;
    for (const sim::GpuDesc& gpu : desc.gpus) {
        bdfs.push_back(gpu.bdf);
    }
    return bdfs;
}

size_t lineCount(const std::string& text) {
    size_t lines = 0;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

TEST(QueryOnMachine, DefaultMachineShowsBothDocumentsOfTwoGpus) {
    Machine machine(sim::defaultMachineDesc());
    ASSERT_EQ(machine.desc().gpus.size(), 2u);
    const RunResult run = runQuery(machine, withLibrary({}));
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    EXPECT_EQ(run.err, "") << "no warning expected with /dev/mem and debugfs in place";
    EXPECT_EQ(run.out.rfind("Protocol version: 1.0.2\nVendor: qorv\n", 0), 0u) << run.out;

    const Json info = parsed(between(run.out, kInfoTitle, kSummaryTitle));
    const Json summary = parsed(between(run.out, kSummaryTitle, ""));
    ASSERT_TRUE(info.is_array()) << run.out;
    ASSERT_TRUE(summary.is_array()) << run.out;
    EXPECT_EQ(bdfsOf(info), bdfsOf(machine.desc()));
    EXPECT_EQ(bdfsOf(summary), bdfsOf(machine.desc()));
    for (const Json& device : info) {
        EXPECT_EQ(device.at("static").at("GPU_VENDOR_ID"), "7e3a");
        EXPECT_TRUE(device.at("dynamic").is_object());
        EXPECT_TRUE(device.at("cores").is_array());
    }
    // Pretty output: indented by four, one member per line.
    EXPECT_NE(run.out.find("\n    {\n        \"bdf\": "), std::string::npos) << run.out;
}

TEST(QueryOnMachine, FindsTheLibraryBesideItselfWithoutLibOption) {
    Machine machine(sim::defaultMachineDesc());
    const RunResult run = runQuery(machine, {"--summary", "--raw"});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    EXPECT_EQ(bdfsOf(parsed(run.out)), bdfsOf(machine.desc()));
}

TEST(QueryOnMachine, RawIsTheCompactTextOfTheLibrary) {
    Machine machine(sim::defaultMachineDesc());
    for (const char* which : {"--info", "--summary"}) {
        const RunResult raw = runQuery(machine, withLibrary({which, "--raw"}));
        const RunResult pretty = runQuery(machine, withLibrary({which}));
        ASSERT_EQ(raw.exitCode, kExitOk) << which << raw.err;
        ASSERT_EQ(pretty.exitCode, kExitOk) << which << pretty.err;
        ASSERT_FALSE(raw.out.empty());
        EXPECT_EQ(raw.out.back(), '\n');
        const std::string text = raw.out.substr(0, raw.out.size() - 1);
        EXPECT_EQ(lineCount(text), 0u) << which << ": raw output spans lines";
        const Json document = parsed(text);
        ASSERT_FALSE(document.is_discarded()) << which << text;
        // Compact JSON dumps back to itself; the pretty form holds the same document in the
        // same member order.
        EXPECT_EQ(document.dump(), text) << which;
        EXPECT_EQ(parsed(pretty.out).dump(), text) << which;
        EXPECT_GT(lineCount(pretty.out), 10u) << which;
    }
}

TEST(QueryOnMachine, LibraryThatCannotBeLoadedIsNamed) {
    Machine machine(sim::defaultMachineDesc());
    const std::string missing = "/nonexistent/librudovad.so.1";
    const RunResult run = runQuery(machine, {"--lib", missing});
    EXPECT_EQ(run.exitCode, kExitLoadFailed);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(lineCount(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("cannot load " + missing + ": "), std::string::npos) << run.err;
}

TEST(QueryOnMachine, NoSupportedGpuFound) {
    MachineDesc desc = sim::defaultMachineDesc();
    desc.gpus.clear();
    Machine machine(desc);
    const std::vector<std::string> modes[] = {{}, {"--info"}, {"--summary", "--raw"}};
    for (const auto& mode : modes) {
        const RunResult run = runQuery(machine, withLibrary(mode));
        const std::string name = mode.empty() ? "default" : mode.front();
        EXPECT_EQ(run.exitCode, kExitNoGpu) << name << run.err;
        EXPECT_NE(run.err.find("rudovad-query: no supported GPU found\n"), std::string::npos)
            << name << run.err;
        EXPECT_EQ(run.out.find('['), std::string::npos) << name << ": printed a document";
    }
}

TEST(QueryOnMachine, WarnsWhenDevMemCannotBeOpenedForWriting) {
    Machine machine(sim::defaultMachineDesc());
    for (MemAccess mem : {MemAccess::Absent, MemAccess::ReadOnly}) {
        SandboxOptions options;
        options.mem = mem;
        const RunResult run = runQuery(machine, withLibrary({"--summary"}), options);
        // The documents still come, only the board items are empty.
        EXPECT_EQ(run.exitCode, kExitOk) << run.err;
        EXPECT_EQ(bdfsOf(parsed(run.out)), bdfsOf(machine.desc()));
        EXPECT_EQ(lineCount(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find("warning: cannot open /dev/mem for reading and writing"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("board items"), std::string::npos) << run.err;
    }
}

TEST(QueryOnMachine, BadUsagePrintsUsage) {
    Machine machine(sim::defaultMachineDesc());
    const std::vector<std::string> cases[] = {{"--bogus"}, {"--lib"}, {"--info", "--summary"}};
    for (const auto& args : cases) {
        const RunResult run = runQuery(machine, args);
        EXPECT_EQ(run.exitCode, kExitUsage) << args.front();
        EXPECT_NE(run.err.find("Usage: rudovad-query"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    const RunResult help = runQuery(machine, {"--help"});
    EXPECT_EQ(help.exitCode, kExitOk);
    EXPECT_EQ(help.out.rfind("Usage: rudovad-query", 0), 0u) << help.out;
}

}  // namespace
}  // namespace rudovad
