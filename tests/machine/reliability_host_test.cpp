// The library inside hosts and machines that are not kind to it: a host that ignores or reaps
// SIGCHLD, sets a locale with a decimal comma, has closed its standard streams, takes timer
// signals, forks from another thread; programs that hang, flood or complain; driver files that
// are devices or FIFOs; memory regions that are not usable; listings with many GPUs. Each row
// runs the real librudovad.so on the simulated machine and compares both documents with those
// of the plain machine: identical, or exactly the defaults the row predicts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/item_catalogue.h"
#include "board/board_registers.h"
#include "common/driver_contract.h"
#include "common/result_codes.h"
#include "maintenance/maintenance.h"
#include "probe_run.h"
#include "sim/lspci.h"
#include "sim/machine.h"
#include "sim/sandbox.h"
#include "sim/stand_in.h"
#include "tests/maintenance/machine_in_process.h"

namespace rudovad::test {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using sim::MachineDesc;

const std::vector<std::string> kDocumentSteps = {"info:1048576", "device:1048576", "vendor"};
// Every program gets 10 s; a row with a hanging program may take that once, plus start-up.
constexpr double kHangBoundSeconds = 14;  // for one call that meets the hanging program
constexpr double kPlainBoundSeconds = 8;

struct Documents {
    Json info;
    Json summary;
    std::string vendor;
};

struct Outcome {
    ProbeRun run;
    double seconds = 0;
};

Outcome runIn(const sim::Machine& machine, const std::vector<std::string>& steps,
              sim::SandboxOptions options = {}) {
    options.timeoutSeconds = 60;
    const auto started = Clock::now();
    Outcome outcome;
    outcome.run = runProbe(machine, steps, options);
    outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return outcome;
}

// The documents of the three document steps, which stand last in the run.
Documents documentsAtEnd(const ProbeRun& run) {
    Documents documents;
    if (run.steps.size() < 3) {
        ADD_FAILURE() << "the probe answered only " << run.steps.size() << " steps: " << run.err;
        return documents;
    }
    const size_t first = run.steps.size() - 3;
    const Json& info = run.steps[first];
    const Json& summary = run.steps[first + 1];
    documents.info = info.at("result") == 0 ? documentOf(info) : Json(info.at("result"));
    documents.summary =
        summary.at("result") == 0 ? documentOf(summary) : Json(summary.at("result"));
    const Json& vendor = run.steps[first + 2].at("text");
    documents.vendor = vendor.is_null() ? "(null)" : vendor.get<std::string>();
    return documents;
}

const Documents& plainDocuments() {
    static const Documents documents = [] {
        sim::Machine machine(sim::defaultMachineDesc());
        Outcome outcome = runIn(machine, kDocumentSteps);
        EXPECT_EQ(outcome.run.exitCode, 0) << outcome.run.err;
        return documentsAtEnd(outcome.run);
    }();
    return documents;
}

void expectSameDocuments(const Documents& actual, const Documents& expected) {
    EXPECT_EQ(actual.info, expected.info);
    EXPECT_EQ(actual.summary, expected.summary);
    EXPECT_EQ(actual.vendor, expected.vendor);
}

// Replaces a stand-in of a built machine with another shell body (after the usual log lines).
void replaceStandIn(const sim::Machine& machine, const std::string& name, const std::string& body) {
    sim::writeStandIn(machine.root(), name, body);
}

// ---- The host's own state ----

struct HostRow {
    const char* what;
    std::vector<std::string> before;  // probe steps that make the host so
    std::vector<std::pair<std::string, std::string>> env;
};

// A locale whose decimal separator is a comma, built into a private folder.
std::string commaLocaleFolder() {
    static const std::string folder = [] {
        std::string made = std::filesystem::temp_directory_path() / "rudovad-locale-XXXXXX";
        if (mkdtemp(made.data()) == nullptr) {
            return std::string();
        }
        const std::string command =
            "localedef -i de_DE -f UTF-8 " + made + "/de_DE.UTF-8 >/dev/null 2>&1";
        return std::system(command.c_str()) == 0 ? made : std::string();
    }();
    return folder;
}

TEST(ReliabilityHost, DocumentsStayPlainWhateverTheHostDoes) {
    const std::string locales = commaLocaleFolder();
    ASSERT_FALSE(locales.empty()) << "localedef could not build de_DE.UTF-8";
    const std::vector<HostRow> rows = {
        {"SIGCHLD ignored", {"sigchld:ignore"}, {}},
        {"SIGCHLD handler that reaps every child", {"sigchld:reap"}, {}},
        {"locale with a decimal comma", {"locale:de_DE.UTF-8"}, {{"LOCPATH", locales}}},
        {"standard streams closed", {"closestd"}, {}},
    };
    for (const HostRow& row : rows) {
        SCOPED_TRACE(row.what);
        sim::Machine machine(sim::defaultMachineDesc());
        sim::SandboxOptions options;
        options.env = row.env;
        std::vector<std::string> steps = row.before;
        steps.insert(steps.end(), kDocumentSteps.begin(), kDocumentSteps.end());
        Outcome outcome = runIn(machine, steps, options);
        EXPECT_EQ(outcome.run.exitCode, 0) << outcome.run.err;
        EXPECT_EQ(outcome.run.err, "");
        if (row.before.front() == "locale:de_DE.UTF-8") {
            ASSERT_TRUE(outcome.run.steps.at(0).at("ok").get<bool>());
        }
        expectSameDocuments(documentsAtEnd(outcome.run), plainDocuments());
    }
}

TEST(ReliabilityHost, TimerSignalsWithoutRestartNeverCutAnOutput) {
    sim::Machine machine(sim::defaultMachineDesc());
    Outcome outcome = runIn(machine, {"timer:1000", "repeat:1000:info:1048576",
                                      "repeat:100:device:1048576", "timer:0"});
    ASSERT_EQ(outcome.run.steps.size(), 4u) << outcome.run.err;
    const Json& info = outcome.run.steps[1];
    const Json& summary = outcome.run.steps[2];
    EXPECT_GT(outcome.run.steps[3].at("ticks").get<long>(), 100) << "the timer did not fire";
    EXPECT_EQ(info.at("identical"), 1000);
    EXPECT_EQ(summary.at("identical"), 100);
    ASSERT_EQ(info.at("result"), 0);
    ASSERT_EQ(summary.at("result"), 0);
    EXPECT_EQ(Json::parse(info.at("text").get<std::string>()), plainDocuments().info);
    EXPECT_EQ(Json::parse(summary.at("text").get<std::string>()), plainDocuments().summary);
}

// A host thread waiting for any child of the process, with SIGCHLD at its default: no program
// the library starts is the host's child, so none is taken from it.
TEST(ReliabilityHost, AHostThreadWaitingForAnyChildTakesNoneOfTheLibrarys) {
    sim::Machine machine(sim::defaultMachineDesc());
    Outcome outcome = runIn(machine, {"waitany", "info:1048576", "repeat:99:device:1048576"});
    ASSERT_EQ(outcome.run.steps.size(), 3u) << outcome.run.err;
    const Json& info = outcome.run.steps[1];
    const Json& summary = outcome.run.steps[2];
    ASSERT_EQ(info.at("result"), 0);
    EXPECT_EQ(Json::parse(info.at("text").get<std::string>()), plainDocuments().info);
    ASSERT_EQ(summary.at("result"), 0);
    EXPECT_EQ(summary.at("identical"), 99);
    EXPECT_EQ(Json::parse(summary.at("text").get<std::string>()), plainDocuments().summary);
    // lspci runs twice in the first information call and in each summary.
    EXPECT_EQ(outcome.run.countBetween("lspci"), 2u + 99u * 2u);
}

// Eight GPUs of two models, with the demo's boards, driver files and package.
sim::MachineDesc eightGpus() {
    std::vector<std::pair<std::string, std::string>> gpus;
    for (int i = 0; i < 8; ++i) {
        char bdf[16];
        std::snprintf(bdf, sizeof bdf, "0000:%02x:00.0", 0x10 * i + 3);
        gpus.emplace_back(bdf, i % 2 == 0 ? "a300" : "a210");
    }
    sim::MachineDesc desc = machineWithGpus(gpus);
    sim::giveDefaultContents(desc);
    return desc;
}

// A verbose listing that never ends takes the call's time, not a fresh time limit per GPU: each
// call ends within the call's bound, the GPUs whose listing gave no answer have no board or
// link items, and what comes from the driver's files and the package manager is all there.
TEST(ReliabilityHost, AHungVerboseListingLeavesEveryCallWithinTheCallBound) {
    const std::vector<std::string> steps = {"info:4194304", "device:4194304", "info:4194304"};
    sim::Machine plainMachine(eightGpus());
    const Outcome plain = runIn(plainMachine, steps);
    ASSERT_EQ(plain.run.steps.size(), 3u) << plain.run.err;
    const Json plainInfo = documentOf(plain.run.steps[0]);
    const Json plainSummary = documentOf(plain.run.steps[1]);
    ASSERT_EQ(plainInfo.size(), 8u);

    sim::Machine machine(eightGpus());
    replaceStandIn(machine, "lspci",
                   "if [ \"$1\" = -vv ]; then exec sleep 1000; fi\ncat \"$data/lspci/listing\"\n");
    const Outcome hung = runIn(machine, steps);
    ASSERT_EQ(hung.run.steps.size(), 3u) << hung.run.err;
    const double boundMs =
        std::chrono::duration<double, std::milli>(driver::kCallTimeLimit).count();
    const char* const kUntouched[] = {"GPU_DRIVER_VERSION", "GPU_DRIVER_PUBLISH_DATE",
                                      "GPU_FIRMWARE_PUBLISH_DATE", "GPU_NAME", "GPU_DEVICE_ID"};
    const char* const kFromTheListing[] = {"GPU_BUS_INTERFACE_TYPE", "GPU_SN",
                                           "GPU_FIRMWARE_VERSION"};
    for (const Json& step : hung.run.steps) {
        SCOPED_TRACE(step.at("step").get<std::string>());
        EXPECT_LT(step.at("ms").get<double>(), boundMs);
        ASSERT_EQ(step.at("result"), 0);
        const Json document = documentOf(step);
        ASSERT_EQ(document.size(), 8u);
        const bool summary = step.at("step").get<std::string>().rfind("device", 0) == 0;
        for (size_t gpu = 0; gpu < 8; ++gpu) {
            SCOPED_TRACE("GPU " + std::to_string(gpu));
            if (summary) {
                EXPECT_EQ(document[gpu].at("gpu_utils"), plainSummary[gpu].at("gpu_utils"));
                EXPECT_EQ(document[gpu].at("firmware_publish_date"),
                          plainSummary[gpu].at("firmware_publish_date"));
                EXPECT_EQ(document[gpu].at("firmware_version"), "");
                continue;
            }
            EXPECT_EQ(document[gpu].at("vpus"), plainInfo[gpu].at("vpus"));
            EXPECT_EQ(document[gpu].at("cores"), plainInfo[gpu].at("cores"));
            for (const char* key : kUntouched) {
                EXPECT_EQ(document[gpu].at("static").at(key), plainInfo[gpu].at("static").at(key))
                    << key;
            }
            for (const char* key : kFromTheListing) {
                EXPECT_EQ(document[gpu].at("static").at(key), "") << key;
                EXPECT_NE(plainInfo[gpu].at("static").at(key), "") << key;
            }
            EXPECT_EQ(document[gpu].at("dynamic").at("GPU_TEMPERATURE"), "");
        }
    }
}

TEST(ReliabilityHost, AChildForkedDuringACallCanCallTheLibrary) {
    sim::Machine machine(sim::defaultMachineDesc());
    Outcome outcome = runIn(machine, {"forkcall:20"});
    ASSERT_EQ(outcome.run.steps.size(), 1u) << outcome.run.err;
    EXPECT_EQ(outcome.run.steps[0].at("completed"), 20);
}

// ---- Programs that misbehave ----

struct ProgramRow {
    const char* what;
    std::function<void(const sim::Machine&)> fault;
    bool gpusFound;  // false: the listing fails, so no GPU at all
    double boundSeconds;
};

TEST(ReliabilityHost, ProgramsThatHangFloodOrComplainAreBounded) {
    const std::vector<ProgramRow> rows = {
        {"lspci never exits (with a child of its own)",
         [](const sim::Machine& m) { replaceStandIn(m, "lspci", "sleep 1000 &\nsleep 1000\n"); },
         false, kHangBoundSeconds},
        {"lspci floods its output with GPU lines",
         [](const sim::Machine& m) {
             replaceStandIn(m, "lspci", "exec yes '0000:03:00.0 0300: 7e3a:a300 (rev 01)'\n");
         },
         false, kPlainBoundSeconds},
        {"yes standing for lspci",
         [](const sim::Machine& m) {
             std::filesystem::remove(m.binDir() + "/lspci");
             std::filesystem::create_symlink("/usr/bin/yes", m.binDir() + "/lspci");
         },
         false, kPlainBoundSeconds},
        {"lspci writes warnings on its standard error",
         [](const sim::Machine& m) {
             const std::string path = m.binDir() + "/lspci";
             std::ifstream in(path);
             std::stringstream script;
             script << in.rdbuf();
             std::string text = script.str();
             text.insert(text.find('\n') + 1, "echo 'lspci: unable to read config space' >&2\n");
             std::ofstream(path, std::ios::trunc) << text;
         },
         true, kPlainBoundSeconds},
        // The GPUs are found, but the listing their regions and links come from is cut.
        {"lspci floods its verbose listing",
         [](const sim::Machine& m) {
             replaceStandIn(m, "lspci",
                            "if [ \"$1\" = -vv ]; then\n"
                            "  exec yes '\tRegion 0: Memory at f0000000 (32-bit) [size=64M]'\n"
                            "fi\n"
                            "cat \"$data/lspci/listing\"\n");
         },
         true, kPlainBoundSeconds},
        // Each GPU's driver version lookup waits out its own 10 s: a failure is not cached.
        {"dpkg hangs",
         [](const sim::Machine& m) { replaceStandIn(m, "dpkg", "exec sleep 1000\n"); }, true,
         kHangBoundSeconds + 10},
    };
    for (const ProgramRow& row : rows) {
        SCOPED_TRACE(row.what);
        sim::Machine machine(sim::defaultMachineDesc());
        row.fault(machine);
        const std::vector<std::string> steps = {"info:1048576", "procs", "maxrss"};
        Outcome outcome = runIn(machine, steps);
        EXPECT_EQ(outcome.run.exitCode, 0) << outcome.run.err;
        EXPECT_EQ(outcome.run.err, "") << "something reached the host's standard error";
        EXPECT_LT(outcome.seconds, row.boundSeconds);
        ASSERT_EQ(outcome.run.steps.size(), steps.size()) << outcome.run.err;
        EXPECT_EQ(outcome.run.steps[1].at("others"), 0) << "a child is left behind";
        EXPECT_LT(outcome.run.steps[2].at("kib").get<long>(), 128 * 1024) << "memory unbounded";
        const Json& info = outcome.run.steps[0];
        if (!row.gpusFound) {
            EXPECT_EQ(info.at("result"), 1);
            EXPECT_TRUE(info.at("zeroFilled").get<bool>());
            continue;
        }
        ASSERT_EQ(info.at("result"), 0);
        const Json document = documentOf(info);
        if (std::string(row.what) == "dpkg hangs") {
            for (size_t gpu = 0; gpu < document.size(); ++gpu) {
                EXPECT_EQ(document[gpu].at("static").at("GPU_DRIVER_VERSION"), "");
            }
        } else if (std::string(row.what) == "lspci floods its verbose listing") {
            ASSERT_EQ(document.size(), plainDocuments().info.size());
            for (size_t gpu = 0; gpu < document.size(); ++gpu) {
                const Json& items = document[gpu].at("static");
                EXPECT_EQ(items.at("GPU_BUS_INTERFACE_TYPE"), "");
                EXPECT_EQ(items.at("GPU_SN"), "") << "no board reached without its regions";
                EXPECT_EQ(items.at("GPU_DRIVER_VERSION"),
                          plainDocuments().info[gpu].at("static").at("GPU_DRIVER_VERSION"));
            }
        } else {
            EXPECT_EQ(document, plainDocuments().info);
        }
    }
}

TEST(ReliabilityHost, AForgedLspciInAWritableDirectoryIsNotRunForRoot) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the ownership checks apply to a root host";
    }
    sim::Machine machine(sim::defaultMachineDesc());
    const std::string forged = machine.root() + "/forged";
    std::filesystem::create_directory(forged);
    chmod(forged.c_str(), 0777);
    std::ofstream(forged + "/lspci") << "#!/bin/sh\necho '0000:99:00.0 0300: 7e3a:a300'\n";
    chmod((forged + "/lspci").c_str(), 0755);
    sim::SandboxOptions options;
    options.env = {{"PATH", forged + ":" + machine.binDir() + ":/usr/bin:/bin"}};
    Outcome outcome = runIn(machine, kDocumentSteps, options);
    EXPECT_EQ(outcome.run.exitCode, 0) << outcome.run.err;
    expectSameDocuments(documentsAtEnd(outcome.run), plainDocuments());
}

// How many stand-in runs the log holds between two marks (an empty to: the end).
size_t runsBetween(const ProbeRun& run, const std::string& from, const std::string& to = "") {
    bool inside = false;
    size_t count = 0;
    for (const std::string& line : run.log) {
        if (line == "# " + from) {
            inside = true;
        } else if (!to.empty() && line == "# " + to) {
            break;
        } else if (inside && line.rfind("# ", 0) != 0) {
            ++count;
        }
    }
    return count;
}

// Every stand-in run was started by the library's waiter, a copy of the probe that is the
// probe's own child: no shell stood between them, and the probe is not the program's parent.
void expectNoShell(const sim::Machine& machine, long probePid) {
    std::ifstream parents(machine.parentLogPath());
    size_t lines = 0;
    for (std::string line; std::getline(parents, line); ++lines) {
        std::istringstream fields(line);
        std::string parent, name, grandparent, parentName;
        fields >> parent >> name >> grandparent >> parentName;
        EXPECT_NE(parent, std::to_string(probePid)) << line;
        EXPECT_EQ(grandparent, std::to_string(probePid)) << line;
        EXPECT_EQ(parentName, "machine_probe") << line;
    }
    EXPECT_GT(lines, 0u);
}

TEST(ReliabilityHost, EachProgramRunIsOneProcessStartedByTheLibrary) {
    sim::Machine machine(sim::defaultMachineDesc());
    Outcome outcome = runIn(machine, {"pid", "mark:first", "info:1048576", "mark:later",
                                      "info:1048576", "mark:device", "device:1048576"});
    ASSERT_EQ(outcome.run.steps.size(), 7u) << outcome.run.err;
    const ProbeRun& run = outcome.run;
    // Listing, one verbose listing for every GPU's regions and link, driver version.
    EXPECT_EQ(run.countBetween("lspci", "first", "later"), 2u);
    EXPECT_EQ(run.countBetween("dpkg", "first", "later"), 1u);
    EXPECT_EQ(runsBetween(run, "first", "later"), 3u);
    EXPECT_EQ(runsBetween(run, "later", "device"), 0u);
    // Listing and the verbose listing the regions come from.
    EXPECT_EQ(run.countBetween("lspci", "device"), 2u);
    EXPECT_EQ(runsBetween(run, "device"), 2u);
    expectNoShell(machine, run.steps[0].at("pid").get<long>());
}

// The programs of a call do not grow with the GPUs: a first information call runs the listing,
// one verbose listing of the vendor's functions and the package query, a summary the two
// listings. Each GPU still takes its regions (its board items) and its link from its own block.
TEST(ReliabilityHost, ProgramsPerCallDoNotGrowWithTheGpus) {
    for (const size_t count : {size_t{1}, size_t{8}, size_t{32}}) {
        SCOPED_TRACE(std::to_string(count) + " GPUs");
        std::vector<std::pair<std::string, std::string>> gpus;
        for (size_t i = 0; i < count; ++i) {
            char bdf[16];
            std::snprintf(bdf, sizeof bdf, "0000:%02zx:00.0", i + 3);
            gpus.emplace_back(bdf, i % 2 == 0 ? "a300" : "a210");
        }
        sim::MachineDesc desc = machineWithGpus(gpus);
        sim::giveDefaultContents(desc);
        // A width of its own per GPU, so a link read from another GPU's block shows.
        const unsigned widths[] = {1, 2, 4, 8, 16};
        for (size_t i = 0; i < count; ++i) {
            desc.gpus[i].link.staWidth = widths[i % 5];
        }
        sim::Machine machine(desc);
        const Outcome outcome = runIn(
            machine, {"mark:info", "info:4194304", "mark:summary", "device:4194304", "mark:end"});
        const ProbeRun& run = outcome.run;
        ASSERT_EQ(run.steps.size(), 5u) << run.err;
        EXPECT_EQ(runsBetween(run, "info", "summary"), 3u);
        EXPECT_EQ(run.countBetween("lspci -Dn", "info", "summary"), 1u);
        EXPECT_EQ(run.countBetween("lspci -vv -d 7e3a:", "info", "summary"), 1u);
        EXPECT_EQ(runsBetween(run, "summary", "end"), 2u);
        EXPECT_EQ(run.countBetween("lspci -Dn", "summary", "end"), 1u);
        EXPECT_EQ(run.countBetween("lspci -vv -d 7e3a:", "summary", "end"), 1u);

        const Json info = documentOf(run.steps[1]);
        ASSERT_EQ(info.size(), count);
        std::set<std::string> serials;
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(info[i]["static"]["GPU_BUS_INTERFACE_TYPE"],
                      "PCIe Gen4 x" + std::to_string(widths[i % 5]))
                << desc.gpus[i].bdf;
            serials.insert(info[i]["static"]["GPU_SN"].get<std::string>());
        }
        serials.erase("");
        EXPECT_EQ(serials.size(), count) << "every board reached through its own regions";
        EXPECT_EQ(documentOf(run.steps[3]).size(), count);
    }
}

// ---- Driver files that are not files ----

struct DriverFile {
    const char* what;
    std::string path;  // below the machine's sys/ folder
    void (*missing)(MachineDesc&);
};

void withoutDynamicInfo0(MachineDesc& desc) {
    desc.driver.dynamicInfo.erase(0);
}

void withoutVendorStatus(MachineDesc& desc) {
    desc.driver.vendorStatus.reset();
}

void withoutCoreCount(MachineDesc& desc) {
    desc.driver.coreCount.reset();
}

void withoutVpuStatus0(MachineDesc& desc) {
    desc.driver.vpuStatus.erase(0);
}

TEST(ReliabilityHost, DriverFilesThatAreDevicesOrFifosGiveTheirDefaults) {
    const std::vector<DriverFile> files = {
        {"gpu_dynamic_info", "bus/platform/devices/sysdbg.0/gpu_dynamic_info", withoutDynamicInfo0},
        {"status", "kernel/debug/qorv/status", withoutVendorStatus},
        {"gpu_core_num", "module/qorvgpu/parameters/gpu_core_num", withoutCoreCount},
        {"vpu_status", "kernel/debug/vpu0/vpu_status", withoutVpuStatus0},
    };
    const std::vector<std::pair<const char*, const char*>> standIns = {
        {"FIFO", ""}, {"/dev/zero", "/dev/zero"}, {"/dev/urandom", "/dev/urandom"}};
    for (const DriverFile& file : files) {
        MachineDesc missingDesc = sim::defaultMachineDesc();
        file.missing(missingDesc);
        sim::Machine missingMachine(missingDesc);
        Outcome missing = runIn(missingMachine, kDocumentSteps);
        const Documents expected = documentsAtEnd(missing.run);
        for (const auto& [kind, target] : standIns) {
            SCOPED_TRACE(std::string(file.what) + " as " + kind);
            sim::Machine machine(sim::defaultMachineDesc());
            const std::string path = machine.sysDir() + "/" + file.path;
            ASSERT_TRUE(std::filesystem::remove(path)) << path;
            if (*target == '\0') {
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            } else {
                std::filesystem::create_symlink(target, path);
            }
            Outcome outcome = runIn(machine, kDocumentSteps);
            EXPECT_EQ(outcome.run.exitCode, 0) << outcome.run.err;
            EXPECT_LT(outcome.seconds, kPlainBoundSeconds);
            expectSameDocuments(documentsAtEnd(outcome.run), expected);
        }
    }
}

// ---- Memory regions that cannot be used ----

// A GPU's verbose listing (the first GPU's unless told) with its Region lines replaced.
void withRegionLines(MachineDesc& desc, const std::string& lines, size_t index = 0) {
    sim::GpuDesc& gpu = desc.gpus.at(index);
    std::string verbose = sim::lspciVerbose(gpu, index);
    const size_t start = verbose.find("\tRegion 0:");
    const size_t end = verbose.find("\tCapabilities:");
    verbose.replace(start, end - start, lines);
    gpu.rawVerbose = verbose;
}

// Keys of the items read from the board, and the one host item that needs a board block.
std::set<std::string> boardItemKeys() {
    std::set<std::string> keys = {"GPU_USAGE_VIDEO_STORAGE_PERCENT"};
    for (const CatalogueItem& item : itemCatalogue()) {
        if (item.section != Section::Summary && item.source != ItemSource::HostSystem) {
            keys.insert(item.key);
        }
    }
    return keys;
}

// The plain documents with every board item of the first GPUs (count of them) empty.
Documents withFirstBoardEmpty(size_t count = 1) {
    Documents documents = plainDocuments();
    const std::set<std::string> keys = boardItemKeys();
    for (size_t gpu = 0; gpu < count; ++gpu) {
        for (const char* section : {"static", "dynamic"}) {
            for (auto& [key, value] : documents.info[gpu].at(section).items()) {
                if (keys.count(key) != 0) {
                    value = "";
                }
            }
        }
        documents.summary[gpu]["firmware_version"] = "";
    }
    return documents;
}

TEST(ReliabilityHost, UnusableRegionsLeaveTheBoardAlone) {
    const std::string region1 =
        "\tRegion 1: Memory at d0000000 (64-bit, prefetchable) [size=32M]\n";
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"first region unassigned",
         "\tRegion 0: Memory at <unassigned> (32-bit, non-prefetchable) [size=64M]\n" + region1},
        {"first region an I/O port range", "\tRegion 0: I/O ports at e000 [size=256]\n" + region1},
        {"second region missing",
         "\tRegion 0: Memory at f0000000 (32-bit, non-prefetchable) [size=64M]\n"},
        {"no Region lines", ""},
        {"first region too small for the register block",
         "\tRegion 0: Memory at f0000000 (32-bit, non-prefetchable) [size=16M]\n" + region1},
        {"second region too small for the windows",
         "\tRegion 0: Memory at f0000000 (32-bit, non-prefetchable) [size=64M]\n"
         "\tRegion 1: Memory at d0000000 (64-bit, prefetchable) [size=16M]\n"},
        {"region without a size",
         "\tRegion 0: Memory at f0000000 (32-bit, non-prefetchable)\n" + region1},
        // The first two Region lines give the regions: here both are the first region.
        {"first Region line twice",
         "\tRegion 0: Memory at f0000000 (32-bit, non-prefetchable) [size=64M]\n"
         "\tRegion 0: Memory at f0000000 (32-bit, non-prefetchable) [size=64M]\n" +
             region1},
        {"first region not aligned to its size",
         "\tRegion 0: Memory at f0010000 (32-bit, non-prefetchable) [size=64M]\n" + region1},
    };
    const Documents expected = withFirstBoardEmpty();
    for (const auto& [what, lines] : rows) {
        SCOPED_TRACE(what);
        MachineDesc desc = sim::defaultMachineDesc();
        withRegionLines(desc, lines);
        sim::Machine machine(desc);
        Outcome outcome = runIn(machine, kDocumentSteps);
        EXPECT_EQ(outcome.run.exitCode, 0) << outcome.run.err;
        expectSameDocuments(documentsAtEnd(outcome.run), expected);
    }
    // The listing as the simulated machine writes it is usable: the same edit keeps the board.
    MachineDesc desc = sim::defaultMachineDesc();
    withRegionLines(
        desc, "\tRegion 0: Memory at f0000000 (32-bit, non-prefetchable) [size=64M]\n" + region1);
    sim::Machine machine(desc);
    expectSameDocuments(documentsAtEnd(runIn(machine, kDocumentSteps).run), plainDocuments());
    // A Region line after the first two changes nothing, even one that repeats the second.
    MachineDesc repeated = sim::defaultMachineDesc();
    withRegionLines(repeated,
                    "\tRegion 0: Memory at f0000000 (32-bit, non-prefetchable) [size=64M]\n" +
                        region1 + region1);
    sim::Machine repeatedMachine(repeated);
    expectSameDocuments(documentsAtEnd(runIn(repeatedMachine, kDocumentSteps).run),
                        plainDocuments());
}

// Memory that two GPUs' listings both claim is neither's: neither board is reached.
TEST(ReliabilityHost, RegionsOverlappingAnotherGpusLeaveBothBoardsAlone) {
    MachineDesc desc = sim::defaultMachineDesc();
    withRegionLines(desc,
                    "\tRegion 0: Memory at f0000000 (32-bit, non-prefetchable) [size=64M]\n"
                    "\tRegion 1: Memory at d2000000 (64-bit, prefetchable) [size=32M]\n",
                    1);
    sim::Machine machine(desc);
    Outcome outcome = runIn(machine, kDocumentSteps);
    EXPECT_EQ(outcome.run.exitCode, 0) << outcome.run.err;
    expectSameDocuments(documentsAtEnd(outcome.run), withFirstBoardEmpty(2));
}

TEST(ReliabilityHost, AnAddressListedTwiceIsOneGpu) {
    MachineDesc desc = sim::defaultMachineDesc();
    const std::string listing = sim::lspciListing(desc);
    const size_t start = listing.find(desc.gpus[0].bdf);
    ASSERT_NE(start, std::string::npos);
    const std::string gpuLine = listing.substr(start, listing.find('\n', start) + 1 - start);
    desc.rawListing = gpuLine + listing + gpuLine;
    sim::Machine machine(desc);
    Outcome outcome = runIn(machine, kDocumentSteps);
    EXPECT_EQ(outcome.run.exitCode, 0) << outcome.run.err;
    expectSameDocuments(documentsAtEnd(outcome.run), plainDocuments());
    EXPECT_EQ(outcome.run.countBetween("lspci -vv -d 7e3a:"), 2u);
}

// Every maintenance operation on the first GPU finds no device; the second GPU is sound.
void expectMaintenanceFindsNoDevice(const MachineDesc& desc) {
    testing::MachineInProcess machine(desc);
    const std::string bdf = desc.gpus[0].bdf;
    RegisteredDevice* device = testing::MachineInProcess::device(bdf);
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(boardReachable(device->pci()));
    EXPECT_EQ(device->board(), nullptr);
    std::vector<uint8_t> region(0x2000);
    uint32_t length = static_cast<uint32_t>(region.size());
    EXPECT_EQ(
        maintenance::readRegion(BoardRegion::CuInfoBlock, region.data(), length, bdf.c_str(), 1),
        BoardResult::NoDevice);
    EXPECT_EQ(maintenance::eraseRegion(BoardRegion::CuInfoBlock, bdf.c_str(), 1),
              BoardResult::NoDevice);
    uint32_t word = 0xDEAD;
    EXPECT_EQ(maintenance::readRegister(0, bdf.c_str(), word), BoardResult::NoDevice);
    EXPECT_EQ(word, 0xDEADu);
    // The second GPU's regions are sound.
    RegisteredDevice* second = testing::MachineInProcess::device(desc.gpus[1].bdf);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(boardReachable(second->pci()));
    EXPECT_NE(second->board(), nullptr);
}

TEST(ReliabilityHost, MaintenanceOnAGpuWithUnusableRegionsFindsNoDevice) {
    MachineDesc desc = sim::defaultMachineDesc();
    withRegionLines(desc, "\tRegion 0: Memory at <unassigned> (32-bit) [size=64M]\n");
    expectMaintenanceFindsNoDevice(desc);
}

TEST(ReliabilityHost, MaintenanceOnAGpuWithAnUnalignedRegionFindsNoDevice) {
    MachineDesc desc = sim::defaultMachineDesc();
    withRegionLines(desc,
                    "\tRegion 0: Memory at f0010000 (32-bit, non-prefetchable) [size=64M]\n"
                    "\tRegion 1: Memory at d0000000 (64-bit, prefetchable) [size=32M]\n");
    expectMaintenanceFindsNoDevice(desc);
}

// ---- Outside text of unusual size ----

TEST(ReliabilityHost, ATenThousandDigitLinkSpeedOnASmallStack) {
    MachineDesc desc = sim::defaultMachineDesc();
    desc.gpus[0].link.rawLinkStatusLine =
        "LnkSta:\tSpeed " + std::string(10000, '8') + "GT/s, Width x16";
    sim::Machine machine(desc);
    Outcome outcome = runIn(machine, {"stack:131072:info:1048576"});
    ASSERT_EQ(outcome.run.exitCode, 0) << outcome.run.err;
    ASSERT_EQ(outcome.run.steps.size(), 1u);
    ASSERT_EQ(outcome.run.steps[0].at("result"), 0);
    Json expected = plainDocuments().info;
    expected[0]["static"]["GPU_BUS_INTERFACE_TYPE"] = "";
    EXPECT_EQ(documentOf(outcome.run.steps[0]), expected);
}

TEST(ReliabilityHost, FortyGpusWithTheirAudioFunctionsAreAllReported) {
    std::vector<std::pair<std::string, std::string>> gpus;
    const std::vector<std::string> models = {"a300", "a310", "a200", "a210"};
    for (size_t i = 0; i < 40; ++i) {
        char bdf[16];
        std::snprintf(bdf, sizeof bdf, "0000:%02zx:00.0", i + 1);
        gpus.push_back({bdf, models[i % models.size()]});
    }
    MachineDesc desc = machineWithGpus(gpus);
    for (const auto& [bdf, model] : gpus) {
        desc.otherFunctions.push_back(
            {bdf.substr(0, 11) + "1", "0403", "7e3a", model.substr(0, 3) + "1", "01", ""});
    }
    sim::Machine machine(desc);
    Outcome outcome = runIn(machine, {"info:4194304"});
    ASSERT_EQ(outcome.run.steps.size(), 1u) << outcome.run.err;
    ASSERT_EQ(outcome.run.steps[0].at("result"), 0);
    const Json info = documentOf(outcome.run.steps[0]);
    ASSERT_EQ(info.size(), 40u);
    for (size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(info[i].at("bdf"), gpus[i].first);
    }
}

// ---- A failed package manager is asked again ----

TEST(ReliabilityHost, AFailedFirstDpkgRunIsRetried) {
    sim::Machine machine(sim::defaultMachineDesc());
    // Fails on its first run only.
    const std::string marker = machine.dataDir() + "/dpkg-failed-once";
    replaceStandIn(machine, "dpkg",
                   "if [ ! -e " + sim::shellQuote(marker) + " ]; then : >" +
                       sim::shellQuote(marker) +
                       "; exit 2; fi\n"
                       "if [ \"$*\" = -l ]; then exec cat \"$data/dpkg-l\"; fi\nexit 2\n");
    Outcome outcome = runIn(machine, {"info:1048576", "device:1048576", "info:1048576"});
    ASSERT_EQ(outcome.run.steps.size(), 3u) << outcome.run.err;
    const Json first = documentOf(outcome.run.steps[0]);
    const Json later = documentOf(outcome.run.steps[2]);
    const std::string version = plainDocuments().info[0]["static"]["GPU_DRIVER_VERSION"];
    ASSERT_FALSE(version.empty());
    // The first GPU met the failed run; the second GPU's lookup ran dpkg again.
    EXPECT_EQ(first[0]["static"]["GPU_DRIVER_VERSION"], "");
    EXPECT_EQ(first[1]["static"]["GPU_DRIVER_VERSION"], version);
    EXPECT_EQ(later, plainDocuments().info);
}

}  // namespace
}  // namespace rudovad::test
