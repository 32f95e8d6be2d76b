// rudovad-query, the user's tool, run with the real librudovad.so inside simulated machines:
// through pipes as a script runs it, and on a pseudo-terminal as a person does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board_contents.h"
#include "sim/machine.h"
#include "sim/sandbox.h"
#include "terminal_run.h"

#ifndef RUDOVAD_QUERY_PATH
#error "RUDOVAD_QUERY_PATH must name the built rudovad-query"
#endif

namespace rudovad {
namespace {

using Json = nlohmann::ordered_json;
using firmware::BoardRegion;
using sim::Machine;
using sim::MachineDesc;
using sim::MemAccess;
using sim::RunResult;
using sim::SandboxOptions;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitNoAccess = 3;
constexpr int kExitNoDevice = 4;

constexpr const char* kFirst = "0000:03:00.0";
constexpr const char* kSecond = "0000:83:00.0";

RunResult runQuery(const Machine& machine, std::vector<std::string> args,
                   SandboxOptions options = {}) {
    args.insert(args.begin(), RUDOVAD_QUERY_PATH);
    options.env.push_back({"COLUMNS", "80"});  // whatever the test runner's terminal is
    return sim::runInMachine(machine, args, options);
}

Json parsed(const std::string& text) {
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();  // a terminal ends lines with CR LF
        }
        lines.push_back(line);
    }
    return lines;
}

// The words of a table row, split at runs of blanks.
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

// An RFC 4180 reader, written apart from the tool's writer: records of fields, quotes doubled.
std::vector<std::vector<std::string>> readCsv(const std::string& text, bool& wellFormed) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    bool fieldWasQuoted = false;
    wellFormed = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            wellFormed = wellFormed && field.empty() && !fieldWasQuoted;
            quoted = fieldWasQuoted = true;
        } else if (c == ',' || c == '\n') {
            record.push_back(field);
            field.clear();
            fieldWasQuoted = false;
            if (c == '\n') {
                records.push_back(record);
                record.clear();
            }
        } else {
            wellFormed = wellFormed && !fieldWasQuoted;
            field += c;
        }
    }
    wellFormed = wellFormed && !quoted && field.empty() && record.empty();
    return records;
}

TEST(QueryOnMachine, TableOfTwoGpus) {
    Machine machine(sim::defaultMachineDesc());
    const RunResult run = runQuery(machine, {});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(wordsOf(lines[0]), (std::vector<std::string>{"GPU", "BDF", "Model", "Temp", "Power",
                                                           "Clock", "Memory", "Util", "Fan"}));
    // The demo machine's values: model names for the gpu_type codes, memory in MiB.
    EXPECT_EQ(wordsOf(lines[1]),
              (std::vector<std::string>{"0", kFirst, "Vestral", "II", "A300", "52C", "85W",
                                        "1800MHz", "1536/16384MiB", "23%", "38%"}));
    EXPECT_EQ(wordsOf(lines[2]),
              (std::vector<std::string>{"1", kSecond, "Vestral", "I", "A210", "46C", "40W",
                                        "1200MHz", "2652/8192MiB", "64%", "32%"}));
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 80u) << line;
    }
}

// A value the library could not read is "-", never 0: board values without /dev/mem, and the
// memory in use of a GPU whose driver file is missing.
TEST(QueryOnMachine, TableShowsMissingValuesAsDashes) {
    MachineDesc desc = sim::defaultMachineDesc();
    desc.driver.dynamicInfo.erase(1);
    Machine machine(desc);
    RunResult run = runQuery(machine, {});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(wordsOf(lines[1])[8], "1536/16384MiB");
    EXPECT_EQ(wordsOf(lines[2])[8], "-/8192MiB") << run.out;

    SandboxOptions noMem;
    noMem.mem = MemAccess::Absent;
    run = runQuery(machine, {}, noMem);
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    // Temperature, power, clock and fan come from the board; utilisation from debugfs.
    EXPECT_EQ(wordsOf(lines[1]), (std::vector<std::string>{"0", kFirst, "Vestral", "II", "A300",
                                                           "-", "-", "-", "1536MiB/-", "23%", "-"}))
        << run.out;
    EXPECT_EQ(run.out.find(" 0C"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("warning: cannot open /dev/mem"), std::string::npos) << run.err;
}

// On a terminal the table fits its width, and a wider one gets more columns.
TEST(QueryOnMachine, TableOnATerminalFollowsItsWidth) {
    Machine machine(sim::defaultMachineDesc());
    const test::TerminalRun narrow = test::runOnTerminal(machine, {RUDOVAD_QUERY_PATH}, 80);
    ASSERT_EQ(narrow.exitCode, kExitOk) << narrow.screen;
    const test::TerminalRun wide = test::runOnTerminal(machine, {RUDOVAD_QUERY_PATH}, 140);
    ASSERT_EQ(wide.exitCode, kExitOk) << wide.screen;
    const std::vector<std::string> narrowLines = linesOf(narrow.screen);
    const std::vector<std::string> wideLines = linesOf(wide.screen);
    ASSERT_EQ(narrowLines.size(), 3u) << narrow.screen;
    ASSERT_EQ(wideLines.size(), 3u) << wide.screen;
    for (const std::string& line : narrowLines) {
        EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_EQ(wordsOf(narrowLines[0]).back(), "Fan");
    const std::vector<std::string> wideHeader = wordsOf(wideLines[0]);
    EXPECT_EQ(std::vector<std::string>(wideHeader.begin() + 9, wideHeader.end()),
              (std::vector<std::string>{"MemClock", "Voltage"}))
        << wide.screen;
    for (const std::string& line : wideLines) {
        EXPECT_LE(line.size(), 140u) << line;
    }
    EXPECT_EQ(wordsOf(wideLines[1])[11], "7000MHz");
}

TEST(QueryOnMachine, CsvOfChosenFieldsParses) {
    MachineDesc desc = sim::defaultMachineDesc();
    // Board text that CSV must quote.
    desc.gpus[1].board.boardInfoBlock1 = sim::buildBoardInfoBlock(
        BoardRegion::HwInfoBlock,
        sim::withItem(sim::defaultHardwareItems(3, kSecond), "HW_SN", sim::textValue("SN,\"7\"")));
    Machine machine(desc);
    const RunResult run =
        runQuery(machine, {"--csv", "--query=index,bdf,name,temperature,GPU_SN,memory.used"});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    bool wellFormed = false;
    const auto records = readCsv(run.out, wellFormed);
    ASSERT_TRUE(wellFormed) << run.out;
    const std::vector<std::vector<std::string>> expected = {
        {"index", "bdf", "name", "temperature [C]", "GPU_SN", "memory.used [MiB]"},
        {"0", kFirst, "Vestral II A300", "52", "QA32403000003000", "1536"},
        {"1", kSecond, "Vestral I A210", "46", "SN,\"7\"", "2652"},
    };
    EXPECT_EQ(records, expected) << run.out;

    const RunResult noHeader = runQuery(machine, {"--csv", "--no-header", "-q", "bdf"});
    ASSERT_EQ(noHeader.exitCode, kExitOk) << noHeader.err;
    EXPECT_EQ(noHeader.out, std::string(kFirst) + "\n" + kSecond + "\n");
}

TEST(QueryOnMachine, IdSelectsByIndexAndAddress) {
    Machine machine(sim::defaultMachineDesc());
    struct Case {
        std::vector<std::string> ids;
        std::string bdfs;  // the CSV output
    };
    const std::string both = std::string(kSecond) + "\n" + kFirst + "\n";
    const Case cases[] = {
        {{"-i", "1"}, std::string(kSecond) + "\n"},
        {{"--id=0000:83:00.0"}, std::string(kSecond) + "\n"},
        {{"--id", "03:00.0"}, std::string(kFirst) + "\n"},
        {{"-i", "83:00.0", "-i", "0"}, both},
        {{"-i", "1,0,1"}, both},  // each GPU once, in the order asked
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--csv", "--no-header", "-q", "bdf"};
        args.insert(args.end(), c.ids.begin(), c.ids.end());
        const RunResult run = runQuery(machine, args);
        EXPECT_EQ(run.exitCode, kExitOk) << c.ids.back() << run.err;
        EXPECT_EQ(run.out, c.bdfs) << c.ids.back();
    }
    // No such GPU is 4; what is no index or address at all is bad usage.
    const std::pair<const char*, int> wrong[] = {{"2", kExitNoDevice},
                                                 {"0000:04:00.0", kExitNoDevice},
                                                 {"03:00.9", kExitUsage},
                                                 {"gpu0", kExitUsage},
                                                 {"1:2:3:4", kExitUsage}};
    for (const auto& [id, code] : wrong) {
        const RunResult run = runQuery(machine, {"-i", id});
        EXPECT_EQ(run.out, "") << id;
        EXPECT_EQ(run.exitCode, code) << id << run.err;
        EXPECT_NE(run.err.find(id), std::string::npos) << id << run.err;
    }
}

TEST(QueryOnMachine, JsonIsTheDocumentAndNothingElse) {
    Machine machine(sim::defaultMachineDesc());
    RunResult run = runQuery(machine, {"--json"});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line, as the library gives it";
    const Json info = parsed(run.out);
    ASSERT_TRUE(info.is_array()) << run.out;
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].at("bdf"), kFirst);
    EXPECT_EQ(info[0].at("static").at("GPU_VENDOR_ID"), "7e3a");
    EXPECT_EQ(info.dump() + "\n", run.out) << "the library's compact text, unchanged";

    run = runQuery(machine, {"--json", "--summary", "-i", "1"});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    const Json summary = parsed(run.out);
    ASSERT_TRUE(summary.is_array()) << run.out;
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].at("bdf"), kSecond);
    EXPECT_EQ(summary[0].at("gpu_type"), "03") << "the code, as the library gives it";
}

// -l repeats until SIGTERM, which ends it with status 0; each CSV row starts with a timestamp.
TEST(QueryOnMachine, LoopRunsUntilTerminated) {
    Machine machine(sim::defaultMachineDesc());
    const std::string query = RUDOVAD_QUERY_PATH;
    const RunResult run = sim::runInMachine(
        machine, {"sh", "-c",
                  query + " --csv -q bdf,temperature --loop-ms 200 & pid=$!; sleep 1.5; "
                          "kill -TERM $pid; wait $pid; echo status=$?"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines = linesOf(run.out);
    ASSERT_GE(lines.size(), 6u) << run.out;  // header, at least two samples of two GPUs, status
    EXPECT_EQ(lines.back(), "status=0") << run.out;
    EXPECT_EQ(lines.front(), "timestamp,bdf,temperature [C]");
    std::vector<std::string> stamps;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string stamp = lines[i].substr(0, lines[i].find(','));
        ASSERT_EQ(stamp.size(), 24u) << lines[i];  // 2024-05-01T12:00:00.250Z
        EXPECT_EQ(stamp.back(), 'Z');
        if (stamps.empty() || stamps.back() != stamp) {
            stamps.push_back(stamp);
        }
        EXPECT_EQ(lines[i].substr(25, 12), i % 2 == 1 ? kFirst : kSecond) << lines[i];
    }
    EXPECT_GE(stamps.size(), 2u) << run.out;
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));

    // --count ends after N samples; JSON lines carry their timestamp.
    const RunResult counted = runQuery(machine, {"--json", "-l", "0.1", "--count", "3"});
    ASSERT_EQ(counted.exitCode, kExitOk) << counted.err;
    lines = linesOf(counted.out);
    ASSERT_EQ(lines.size(), 3u) << counted.out;
    for (const std::string& line : lines) {
        const Json sample = parsed(line);
        ASSERT_TRUE(sample.is_object()) << line;
        EXPECT_EQ(sample.at("timestamp").get<std::string>().size(), 24u);
        EXPECT_EQ(sample.at("info").size(), 2u);
    }
}

TEST(QueryOnMachine, NoGpuIsExitFourWithNothingOnStdout) {
    MachineDesc desc = sim::defaultMachineDesc();
    desc.gpus.clear();
    Machine machine(desc);
    const std::vector<std::string> modes[] = {{}, {"--json"}, {"--csv"}, {"--json", "--summary"}};
    for (const auto& mode : modes) {
        const RunResult run = runQuery(machine, mode);
        const std::string name = mode.empty() ? "table" : mode.back();
        EXPECT_EQ(run.exitCode, kExitNoDevice) << name << run.err;
        EXPECT_EQ(run.out, "") << name;
        EXPECT_EQ(run.err, "rudovad-query: no supported GPU found\n") << name;
    }
}

TEST(QueryOnMachine, LibraryThatCannotBeLoadedIsNamed) {
    Machine machine(sim::defaultMachineDesc());
    const std::string missing = "/nonexistent/librudovad.so.1";
    const RunResult run = runQuery(machine, {"--lib", missing});
    EXPECT_EQ(run.exitCode, kExitNoAccess);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("cannot load " + missing + ": "), std::string::npos) << run.err;
}

TEST(QueryOnMachine, BadUsageIsExitTwoAndDoesNothing) {
    Machine machine(sim::defaultMachineDesc());
    const std::vector<std::string> cases[] = {
        {"--bogus"},        {"--lib"},      {"--json", "--csv"}, {"--summary"},
        {"-q", "nonsense"}, {"-l", "soon"}, {"--count", "3"},    {"extra"},
        {"--json=yes"},     {"-x"},         {"--loop-ms=5"},
    };
    for (const auto& args : cases) {
        const RunResult run = runQuery(machine, args);
        EXPECT_EQ(run.exitCode, kExitUsage) << args.front();
        EXPECT_EQ(run.out, "") << args.front();
        EXPECT_EQ(linesOf(run.err).size(), 2u) << args.front() << run.err;
        EXPECT_EQ(run.err.rfind("rudovad-query: ", 0), 0u) << run.err;
    }
    EXPECT_EQ(machine.countCommands("lspci"), 0u) << "a usage error asks the library nothing";

    const RunResult help = runQuery(machine, {"-h"});
    EXPECT_EQ(help.exitCode, kExitOk);
    EXPECT_EQ(help.out.rfind("Usage: rudovad-query", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Exit status: 0 done;"), std::string::npos);

    const RunResult version = runQuery(machine, {"--version"});
    EXPECT_EQ(version.exitCode, kExitOk) << version.err;
    EXPECT_EQ(linesOf(version.out).front(), "rudovad-query 1.0.2");
    EXPECT_EQ(linesOf(version.out).back().rfind("library protocol 1.0.2 (", 0), 0u) << version.out;
}

}  // namespace
}  // namespace rudovad
