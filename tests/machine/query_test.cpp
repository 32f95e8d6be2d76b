// rudovad-query, the user's tool, run with the real librudovad.so inside simulated machines:
// through pipes as a script runs it, and on a pseudo-terminal as a person does.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "probe_run.h"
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

// The statuses these tests expect of the tool: 2 comes with a message and a second line on stderr,
// 3 when the library cannot be loaded, and 4 when no GPU is there or --id names one that is
// absent.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitNoAccess = 3;
constexpr int kExitNoDevice = 4;

// The two GPUs of the default machine in index order, so kFirst is --id 0 and kSecond is --id 1.
// Both texts are 12 characters long, and LoopRunsUntilTerminated cuts them out of its CSV rows by
// that length.
constexpr const char* kFirst = "0000:03:00.0";
constexpr const char* kSecond = "0000:83:00.0";

// Runs the tool once and waits for its result. Both args and options are copies, so the program
// path and the width can be added without changing the lists a test goes on using.
RunResult runQuery(const Machine& machine, std::vector<std::string> args,
                   SandboxOptions options = {}) {
    args.insert(args.begin(), RUDOVAD_QUERY_PATH);
    // The width is appended after the caller's own variables, so piped tables are laid out for 80
    // columns. A test that needs another width must call sim::runInMachine itself, as the
    // COLUMNS=8 case in NarrowTableShortensModelAndAddress does.
    options.env.push_back({"COLUMNS", "80"});  // whatever the test runner's terminal is
    return sim::runInMachine(machine, args, options);
}

// With exceptions off, text that is not JSON gives a discarded value, which is neither an array
// nor an object. The type checks after a call then fail and print the text instead of ending the
// test with an exception.
Json parsed(const std::string& text) {
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// A final newline adds no empty last line, so "a\nb\n" gives two lines and the line counts in the
// tests are exact. Empty lines in between are kept, and listedFields relies on that to find the
// end of its list.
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
    // A cell that holds blanks becomes several words. "Vestral II A300" counts as three, so word
    // positions in a data row lie two further right than in the header once the Model column is
    // passed.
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
    // The reader moves between two states: inside quotes, where commas and newlines are text, and
    // outside, where they end a field. fieldWasQuoted outlives the closing quote until the next
    // separator, so that text after that quote can be noticed. A carriage return gets no special
    // treatment and would show up in the field.
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    bool fieldWasQuoted = false;
    wellFormed = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote has to be looked for before a closing one. In "SN,""7""" the pair
            // before 7 adds one quote, the first two of the last three add another, and the third
            // closes the field, which leaves SN,"7" as the value.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            // A quote may open a field only at its start, so ab"c" is marked as malformed. Reading
            // goes on regardless, and the caller must look at wellFormed before it trusts the
            // records.
            wellFormed = wellFormed && field.empty() && !fieldWasQuoted;
            quoted = fieldWasQuoted = true;
        } else if (c == ',' || c == '\n') {
            // The field is stored even when it is empty: a line with an address, a comma and
            // nothing more gives two fields, the second one empty. That is how a missing value
            // stays in its column.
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
    // The last record must end with a newline. A final "1,2" without one leaves "1" in record and
    // "2" in field, and an unclosed quote leaves quoted set. Empty text passes and gives no
    // records.
    wellFormed = wellFormed && !quoted && field.empty() && record.empty();
    return records;
}

TEST(QueryOnMachine, TableOfTwoGpus) {
    Machine machine(sim::defaultMachineDesc());
    const RunResult run = runQuery(machine, {});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    EXPECT_EQ(run.err, "");
    // One header line and one line per GPU. The exact count also fails when a warning or a wrapped
    // row gets into stdout.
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
    // size() counts bytes, which equals columns as long as the table is plain ASCII.
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 80u) << line;
    }
}

// A value the library could not read is "-", never 0: board values without /dev/mem, and the
// memory in use of a GPU whose driver file is missing.
TEST(QueryOnMachine, TableShowsMissingValuesAsDashes) {
    MachineDesc desc = sim::defaultMachineDesc();
    // Entry 1 belongs to the second GPU. Without it the memory in use is unknown, while the total
    // of 8192 MiB is still found, so the two halves of the Memory cell can be missing
    // independently.
    desc.driver.dynamicInfo.erase(1);
    Machine machine(desc);
    RunResult run = runQuery(machine, {});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    // Memory is the seventh header column, index 6, but word 8 of a row because the model name
    // takes three words.
    EXPECT_EQ(wordsOf(lines[1])[8], "1536/16384MiB");
    EXPECT_EQ(wordsOf(lines[2])[8], "-/8192MiB") << run.out;

    // The machine is the same one, so the second GPU still lacks its driver file. The full
    // comparison below uses the first GPU, which loses just what needs /dev/mem: its memory in use
    // stays and the total becomes "-", the reverse of the case above.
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
    // The leading blank matters: it matches a temperature printed as 0C but not one such as 50C.
    EXPECT_EQ(run.out.find(" 0C"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("warning: cannot open /dev/mem"), std::string::npos) << run.err;
}

// A missing right to /dev/mem is no failure of rudovad-query: it warns, shows what it cannot
// read as missing and exits 0 (status 3 is for what stops the tool, such as a missing lspci).
TEST(QueryOnMachine, MissingRightsWarnAndStillExitZero) {
    Machine machine(sim::defaultMachineDesc());
    // An absent /dev/mem and one that can only be read have to end alike, because the tool's
    // warning speaks of opening it for reading and writing.
    for (const MemAccess access : {MemAccess::Absent, MemAccess::ReadOnly}) {
        SandboxOptions options;
        options.mem = access;
        const RunResult run =
            runQuery(machine, {"--csv", "--no-header", "-q", "bdf,power"}, options);
        EXPECT_EQ(run.exitCode, kExitOk) << run.err;
        // In CSV a missing value is an empty field, not the "-" of the table, so each row ends
        // right after the comma.
        EXPECT_EQ(run.out, std::string(kFirst) + ",\n" + kSecond + ",\n");
        EXPECT_NE(run.err.find("warning: cannot open /dev/mem for reading and writing"),
                  std::string::npos)
            << run.err;
    }
}

// On a terminal the table fits its width, and a wider one gets more columns.
TEST(QueryOnMachine, TableOnATerminalFollowsItsWidth) {
    // The terminal's width is passed as a number here and COLUMNS is not set by the test, unlike
    // in the piped runs of runQuery.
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
    // Skips the nine columns already present at 80. At 140 two more fit; Firmware is still left
    // out and appears in the 200 column case of TableFitsEveryTerminalWidth.
    EXPECT_EQ(std::vector<std::string>(wideHeader.begin() + 9, wideHeader.end()),
              (std::vector<std::string>{"MemClock", "Voltage"}))
        << wide.screen;
    for (const std::string& line : wideLines) {
        EXPECT_LE(line.size(), 140u) << line;
    }
    // MemClock has header index 9, and the three-word model name moves its value to word 11.
    EXPECT_EQ(wordsOf(wideLines[1])[11], "7000MHz");
}

// Checks header and values together: units stand in brackets in the header and the numbers carry
// none, so 52 appears under "temperature [C]". GPU_SN, a key of the library's document, is
// accepted beside the short field names and keeps its spelling.
TEST(QueryOnMachine, CsvOfChosenFieldsParses) {
    MachineDesc desc = sim::defaultMachineDesc();
    // Board text that CSV must quote.
    desc.gpus[1].board.boardInfoBlock1 = sim::buildBoardInfoBlock(
        BoardRegion::HwInfoBlock,
        sim::withItem(sim::defaultHardwareItems(3, kSecond), "HW_SN", sim::textValue("SN,\"7\"")));
    // The changed serial number must be in desc before this line, since the simulated machine is
    // built from the description here.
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

    // This output is compared as raw text, which also shows that plain addresses are written
    // without quotes.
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
    // The second GPU comes first because the rows follow the order of the request, not the order
    // of the indexes.
    const std::string both = std::string(kSecond) + "\n" + kFirst + "\n";
    // The forms cover an index, a full address, an address without its domain, and a list that
    // mixes both kinds. In "1,0,1" the repeated 1 is dropped and the first one keeps its place,
    // giving the second GPU and then the first.
    const Case cases[] = {
        {{"-i", "1"}, std::string(kSecond) + "\n"},
        {{"--id=0000:83:00.0"}, std::string(kSecond) + "\n"},
        {{"--id", "03:00.0"}, std::string(kFirst) + "\n"},
        {{"-i", "83:00.0,0"}, both},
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
    // With two GPUs the indexes are 0 and 1, so 2 is well formed but names nothing, as does the
    // address on bus 04. A PCI function number goes from 0 to 7, which makes 03:00.9 no address at
    // all, and 1:2:3:4 has one part too many.
    for (const auto& [id, code] : wrong) {
        const RunResult run = runQuery(machine, {"-i", id});
        EXPECT_EQ(run.out, "") << id;
        EXPECT_EQ(run.exitCode, code) << id << run.err;
        // The message has to repeat the rejected text, so that the user of a longer list can tell
        // which entry was wrong.
        EXPECT_NE(run.err.find(id), std::string::npos) << id << run.err;
    }
}

TEST(QueryOnMachine, JsonIsTheDocumentAndNothingElse) {
    Machine machine(sim::defaultMachineDesc());
    RunResult run = runQuery(machine, {"--json"});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    // This check must come before the next one. In an empty text find gives npos and size() - 1
    // wraps round to the same value, so the one-line check would pass with no output.
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line, as the library gives it";
    const Json info = parsed(run.out);
    ASSERT_TRUE(info.is_array()) << run.out;
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].at("bdf"), kFirst);
    EXPECT_EQ(info[0].at("static").at("GPU_VENDOR_ID"), "7e3a");
    // Json is the ordered kind, which keeps members in the order they were read. That makes a
    // byte-for-byte comparison possible; a type that sorts its keys would give different text for
    // the same document.
    EXPECT_EQ(info.dump() + "\n", run.out) << "the library's compact text, unchanged";

    run = runQuery(machine, {"--json", "--summary", "-i", "1"});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    const Json summary = parsed(run.out);
    ASSERT_TRUE(summary.is_array()) << run.out;
    ASSERT_EQ(summary.size(), 1u);
    // The selection applies to the summary too: --id 1 leaves an array with one element, not a
    // bare object.
    EXPECT_EQ(summary[0].at("bdf"), kSecond);
    EXPECT_EQ(summary[0].at("gpu_type"), "03") << "the code, as the library gives it";
}

// -l repeats until SIGTERM, which ends it with status 0; each CSV row starts with a timestamp.
TEST(QueryOnMachine, LoopRunsUntilTerminated) {
    Machine machine(sim::defaultMachineDesc());
    const std::string query = RUDOVAD_QUERY_PATH;
    // A shell is needed here because the tool must run in the background to receive the signal.
    // The shell's own status is that of the last echo, so the tool's status is taken from wait and
    // printed as the last line. The sleep of 1.5 s spans several periods of 200 ms, though just
    // two samples are asked for.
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
    // Leaves out the header at index 0 and the status line at the end. Writing i + 1 < size avoids
    // subtracting from an unsigned number.
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string stamp = lines[i].substr(0, lines[i].find(','));
        ASSERT_EQ(stamp.size(), 24u) << lines[i];  // 2024-05-01T12:00:00.250Z
        EXPECT_EQ(stamp.back(), 'Z');
        // Rows of one sample share a timestamp, so equal neighbours are stored once and stamps
        // counts samples, not rows.
        if (stamps.empty() || stamps.back() != stamp) {
            stamps.push_back(stamp);
        }
        // The timestamp takes 24 characters and the comma one, so the address starts at 25. With
        // the header at index 0, odd lines belong to the first GPU and even ones to the second,
        // which also proves that a sample is not cut short or mixed with another.
        EXPECT_EQ(lines[i].substr(25, 12), i % 2 == 1 ? kFirst : kSecond) << lines[i];
    }
    EXPECT_GE(stamps.size(), 2u) << run.out;
    // The timestamps have a fixed width with the largest unit first, so sorting them as text is
    // sorting them by time.
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));

    // --count ends after N samples; JSON lines carry their timestamp.
    const RunResult counted = runQuery(machine, {"--json", "-l", "0.1", "--count", "3"});
    ASSERT_EQ(counted.exitCode, kExitOk) << counted.err;
    lines = linesOf(counted.out);
    ASSERT_EQ(lines.size(), 3u) << counted.out;
    // In a loop the document is wrapped: every line is an object with the timestamp and, under
    // "info", the array that a single --json run prints by itself. Its size is therefore the
    // number of GPUs.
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
    // The empty list stands for the plain table. It needs its own name in the messages below,
    // because back() must not be called on an empty vector.
    const std::vector<std::string> modes[] = {{}, {"--json"}, {"--csv"}, {"--json", "--summary"}};
    for (const auto& mode : modes) {
        const RunResult run = runQuery(machine, mode);
        const std::string name = mode.empty() ? "table" : mode.back();
        EXPECT_EQ(run.exitCode, kExitNoDevice) << name << run.err;
        EXPECT_EQ(run.out, "") << name;
        // The whole of stderr is compared, so an additional warning would fail the test as well.
        EXPECT_EQ(run.err, "rudovad-query: no supported GPU found\n") << name;
    }
}

TEST(QueryOnMachine, LibraryThatCannotBeLoadedIsNamed) {
    Machine machine(sim::defaultMachineDesc());
    const std::string missing = "/nonexistent/librudovad.so.1";
    const RunResult run = runQuery(machine, {"--lib", missing});
    EXPECT_EQ(run.exitCode, kExitNoAccess);
    EXPECT_EQ(run.out, "");
    // One line, without the second line that a usage error prints.
    EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
    // The text after the colon gives the reason and is left unchecked, because its wording belongs
    // to the system's loader.
    EXPECT_NE(run.err.find("cannot load " + missing + ": "), std::string::npos) << run.err;
}

TEST(QueryOnMachine, BadUsageIsExitTwoAndDoesNothing) {
    Machine machine(sim::defaultMachineDesc());
    // Each entry breaks one rule: an unknown option, a missing or unwanted value, options that
    // exclude each other, or one that needs another. --summary needs --json, and --count needs a
    // loop. --loop-ms=5 is refused although 200 is accepted elsewhere, and core.x.util has a
    // letter where a position belongs.
    const std::vector<std::string> cases[] = {
        {"--bogus"},
        {"--lib"},
        {"--json", "--csv"},
        {"--summary"},
        {"-q", "nonsense"},
        {"-l", "soon"},
        {"--count", "3"},
        {"extra"},
        {"--json=yes"},
        {"-x"},
        {"--loop-ms=5"},
        // An option counts once in every tool; a list takes commas.
        {"-i", "0", "-i", "1"},
        {"-q", "bdf", "--query", "name"},
        {"--json", "-j"},
        {"--json", "--summary", "-q", "bdf"},
        {"-q", "core.x.util"},
    };
    for (const auto& args : cases) {
        const RunResult run = runQuery(machine, args);
        EXPECT_EQ(run.exitCode, kExitUsage) << args.front();
        EXPECT_EQ(run.out, "") << args.front();
        EXPECT_EQ(linesOf(run.err).size(), 2u) << args.front() << run.err;
        // rfind with position 0 can match at the very start only, so this tests for a prefix
        // without searching the rest of the text.
        EXPECT_EQ(run.err.rfind("rudovad-query: ", 0), 0u) << run.err;
    }
    // The option is given once in its short and once in its long form. The two count as the same
    // option, and the message uses the long name.
    const RunResult twice = runQuery(machine, {"-i", "0", "--id=1"});
    EXPECT_EQ(linesOf(twice.err).front(), "rudovad-query: --id is given more than once");
    // The machine's count runs on over all the commands above, so a single check covers the whole
    // loop. It must stay ahead of any run that is allowed to query the GPUs.
    EXPECT_EQ(machine.countCommands("lspci"), 0u) << "a usage error asks the library nothing";

    const RunResult help = runQuery(machine, {"-h"});
    EXPECT_EQ(help.exitCode, kExitOk);
    EXPECT_EQ(help.out.rfind("Usage: rudovad-query", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Exit status: 0 done;"), std::string::npos);

    const RunResult version = runQuery(machine, {"--version"});
    EXPECT_EQ(version.exitCode, kExitOk) << version.err;
    EXPECT_EQ(linesOf(version.out).front(), "rudovad-query 1.0.2");
    // The version output has the tool on its first line and the library on its last. What follows
    // the parenthesis is not fixed here.
    EXPECT_EQ(linesOf(version.out).back().rfind("library protocol 1.0.2 (", 0), 0u) << version.out;
}

}  // namespace
}  // namespace rudovad

namespace rudovad {
namespace {

// A machine of count GPUs of the four models, on buses 01, 02, ... of the given domain.
Machine machineOf(size_t count, const std::string& domain = "0000") {
    const char* const models[] = {"a300", "a310", "a200", "a210"};
    std::vector<std::pair<std::string, std::string>> gpus;
    // The models repeat after four, so eight GPUs hold each model twice. Buses start at 1 and are
    // written in hexadecimal: the eighth GPU is on 08 and a tenth would be on 0a.
    for (size_t i = 0; i < count; ++i) {
        char bdf[16];
        // A four-digit domain gives 12 characters and the terminating zero, which fits in the 16
        // bytes; a much longer domain would be cut off.
        std::snprintf(bdf, sizeof bdf, "%s:%02zx:00.0", domain.c_str(), i + 1);
        gpus.push_back({bdf, models[i % 4]});
    }
    MachineDesc desc = test::machineWithGpus(gpus);
    // The contents are filled in for the GPUs already in desc, so this has to follow
    // machineWithGpus and come before the Machine is built.
    sim::giveDefaultContents(desc);
    return Machine(desc);
}

// At every width from 20 up the table fits, keeps GPU and BDF, and leaves columns out in the
// stated order; a narrow terminal never turns into an error.
TEST(QueryOnMachine, TableFitsEveryTerminalWidth) {
    struct Case {
        unsigned short width;
        std::vector<std::string> header;
    };
    // Read upwards, the list shows what gives way: the last three columns are gone at 80, Fan at
    // 58, then Power, Clock and Memory at 40, then Model and Util at 20, where Temp is still kept.
    // 57 has the same header as 58; what becomes shorter at that width is checked in
    // NarrowTableShortensModelAndAddress.
    const Case cases[] = {
        {20, {"GPU", "BDF", "Temp"}},
        {40, {"GPU", "BDF", "Model", "Temp", "Util"}},
        {57, {"GPU", "BDF", "Model", "Temp", "Power", "Clock", "Memory", "Util"}},
        {58, {"GPU", "BDF", "Model", "Temp", "Power", "Clock", "Memory", "Util"}},
        {80, {"GPU", "BDF", "Model", "Temp", "Power", "Clock", "Memory", "Util", "Fan"}},
        {200,
         {"GPU", "BDF", "Model", "Temp", "Power", "Clock", "Memory", "Util", "Fan", "MemClock",
          "Voltage", "Firmware"}},
    };
    // One row and eight rows, so that the choice of columns is shown not to depend on the number
    // of GPUs.
    for (const size_t gpus : {1u, 8u}) {
        Machine machine = machineOf(gpus);
        for (const Case& c : cases) {
            const std::string name = std::to_string(gpus) + " GPUs, " + std::to_string(c.width);
            const test::TerminalRun run =
                test::runOnTerminal(machine, {RUDOVAD_QUERY_PATH}, c.width);
            ASSERT_EQ(run.exitCode, kExitOk) << name << "\n" << run.screen;
            // The tool's own messages start with its name, so this finds an error or warning
            // printed among the rows.
            EXPECT_EQ(run.screen.find("rudovad-query:"), std::string::npos) << name << run.screen;
            const std::vector<std::string> lines = linesOf(run.screen);
            ASSERT_EQ(lines.size(), gpus + 1) << name << "\n" << run.screen;
            for (const std::string& line : lines) {
                EXPECT_LE(line.size(), c.width) << name << ": " << line;
            }
            EXPECT_EQ(wordsOf(lines[0]), c.header) << name << "\n" << run.screen;
            // Each row still names its GPU so that --id can pick it.
            const std::vector<std::string> last = wordsOf(lines.back());
            ASSERT_GE(last.size(), 2u) << name;
            EXPECT_EQ(last[0], std::to_string(gpus - 1)) << name;
            // The last seven characters are bus, device and function whether or not the domain is
            // shown: both 0000:08:00.0 and 08:00.0 give 08:00.0.
            const std::string bus = last[1].substr(last[1].size() - 7);
            EXPECT_EQ(bus.substr(0, 2), gpus == 1 ? "01" : "08") << name << ": " << last[1];
        }
    }
}

// A table of chosen fields keeps every field the user named: on a narrow terminal the widest
// columns are shortened ("~") instead of dropped, and no line is wider than the terminal.
TEST(QueryOnMachine, ChosenFieldsTableFitsWithoutDroppingAField) {
    Machine machine = machineOf(2);
    // Used for its size only, so it must be kept in step with the list passed to -q below.
    // Counting words works because none of these cells holds a blank; the field "name" would add
    // words to its rows.
    const std::vector<std::string> fields = {"index", "bdf", "power", "firmware_version",
                                             "temperature"};
    for (const unsigned short width : {30, 40, 200}) {
        const test::TerminalRun run = test::runOnTerminal(
            machine, {RUDOVAD_QUERY_PATH, "-q", "index,bdf,power,firmware_version,temperature"},
            width);
        ASSERT_EQ(run.exitCode, kExitOk) << width << "\n" << run.screen;
        const std::vector<std::string> lines = linesOf(run.screen);
        ASSERT_EQ(lines.size(), 3u) << width << "\n" << run.screen;
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), width) << width << ": " << line;
            EXPECT_EQ(wordsOf(line).size(), fields.size()) << width << ": " << line;
        }
        EXPECT_EQ(wordsOf(lines[2])[0], "1") << width << "\n" << run.screen;
        const bool shortened = run.screen.find('~') != std::string::npos;
        // At 30 and 40 columns something has to be shortened, while at 200 everything fits and no
        // "~" may appear.
        EXPECT_EQ(shortened, width < 200) << width << "\n" << run.screen;
    }
}

// Narrow tables shorten before they drop: model codes, then addresses without a common domain
// (a domain that differs stays); narrower than 20, the lines are 20 wide.
TEST(QueryOnMachine, NarrowTableShortensModelAndAddress) {
    Machine machine = machineOf(2);
    test::TerminalRun run = test::runOnTerminal(machine, {RUDOVAD_QUERY_PATH}, 57);
    ASSERT_EQ(run.exitCode, kExitOk) << run.screen;
    std::vector<std::string> lines = linesOf(run.screen);
    ASSERT_EQ(lines.size(), 3u) << run.screen;
    // Both GPUs are in domain 0000, which is left out at this width, and the model is down to its
    // code.
    EXPECT_EQ(wordsOf(lines[1])[1], "01:00.0");
    EXPECT_EQ(wordsOf(lines[1])[2], "A300");
    EXPECT_EQ(wordsOf(lines[2])[2], "A310");

    // Both GPUs share domain 0001, yet it stays in the address, unlike 0000 above. That costs the
    // Temp column at width 20: 3 for GPU, 12 for the address and 4 for Temp make 19, and two
    // separators of at least one blank bring it to 21.
    Machine otherDomain = machineOf(2, "0001");
    run = test::runOnTerminal(otherDomain, {RUDOVAD_QUERY_PATH}, 20);
    ASSERT_EQ(run.exitCode, kExitOk) << run.screen;
    lines = linesOf(run.screen);
    ASSERT_EQ(lines.size(), 3u) << run.screen;
    EXPECT_EQ(wordsOf(lines[0]), (std::vector<std::string>{"GPU", "BDF"}));
    EXPECT_EQ(wordsOf(lines[1]), (std::vector<std::string>{"0", "0001:01:00.0"}));

    // Calls runInMachine directly, since runQuery would add COLUMNS=80 behind the 8. The output
    // goes through a pipe, so the width comes from the variable. The lambda is called on the spot
    // and just builds the options.
    const RunResult tiny = sim::runInMachine(machine, {RUDOVAD_QUERY_PATH}, [] {
        SandboxOptions options;
        options.env.push_back({"COLUMNS", "8"});
        return options;
    }());
    ASSERT_EQ(tiny.exitCode, kExitOk) << tiny.err;
    for (const std::string& line : linesOf(tiny.out)) {
        EXPECT_LE(line.size(), 20u) << line;
    }
    // The same columns as on a terminal of 20, which shows that a width of 8 is raised to 20 and
    // not obeyed.
    EXPECT_EQ(wordsOf(linesOf(tiny.out).at(0)), (std::vector<std::string>{"GPU", "BDF", "Temp"}));
}

// Reads a field's value out of the documents, apart from the tool: "" when the document has
// none.
class DocumentReader {
  public:
    // Keeps references, not copies, so both documents must live longer than the reader and must
    // not be temporaries.
    DocumentReader(const Json& info, const Json& summary) : info_(info), summary_(summary) {}

    // Looks in "static", then "dynamic", then beside those sections, and last in the summary; the
    // first place that has the key wins. A missing key gives "", but a missing section throws, and
    // so does a value in the document that is not a string.
    std::string key(size_t gpu, const std::string& key) const {
        const Json& element = info_.at(gpu);
        for (const char* section : {"static", "dynamic"}) {
            if (element.at(section).contains(key)) {
                return element.at(section).at(key);
            }
        }
        if (element.contains(key)) {
            return element.at(key);
        }
        return summaryOf(gpu).value(key, "");
    }

    // "cores[N].GPU_USAGE" with N = position, or "cores[].GPU_USAGE" (the rounded mean).
    std::string place(size_t gpu, const std::string& place, size_t position) const {
        // For "cores[N].GPU_USAGE" the bracket is at 5, so the list is "cores" and the member is
        // the text after "].", GPU_USAGE. A place without a bracket is a plain key.
        const size_t open = place.find('[');
        if (open == std::string::npos) {
            return key(gpu, place);
        }
        const Json& list = info_.at(gpu).at(place.substr(0, open));
        const std::string member = place.substr(place.find("].") + 2);
        if (place[open + 1] == 'N') {
            // A position past the end of the list is an empty value and not an error: asking for
            // position 5 of a GPU with fewer units gives "", which the CSV field has to match.
            return position < list.size() ? list.at(position).value(member, "") : "";
        }
        double sum = 0;
        for (const Json& element : list) {
            sum += std::stod(element.at(member).get<std::string>());
        }
        char mean[32];
        // The mean is rounded as printf does it, which in glibc takes an exact half to the even
        // number: loads of 40 and 41 average 40.5 and give 40. For an empty list the division
        // yields no number, and the next line returns "" instead of that text.
        std::snprintf(mean, sizeof mean, "%.0f", sum / static_cast<double>(list.size()));
        return list.empty() ? "" : mean;
    }

    const Json& summaryOf(size_t gpu) const {
        // Matches by address, so the two documents need not list the GPUs in the same order.
        // Without a match it falls back to the element at the same position.
        for (const Json& element : summary_) {
            if (element.at("bdf") == info_.at(gpu).at("bdf")) {
                return element;
            }
        }
        return summary_.at(gpu);
    }

  private:
    const Json& info_;
    const Json& summary_;
};

struct ListedField {
    std::string name;
    std::string place;  // "-" for a value the tool works out
};

std::vector<ListedField> listedFields(const Machine& machine) {
    const RunResult run = runQuery(machine, {"--list-fields"});
    // A helper that returns a value cannot use ASSERT, so after a failure here the function goes
    // on and may return an empty list. The caller's lower bound on the number of names catches
    // that.
    EXPECT_EQ(run.exitCode, kExitOk) << run.err;
    std::vector<ListedField> fields;
    const std::vector<std::string> lines = linesOf(run.out);
    for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
        const std::vector<std::string> words = wordsOf(lines[i]);
        fields.push_back({words.at(0), words.at(1)});
    }
    return fields;
}

// Every field --list-fields names, per-core and video-unit ones at two positions, read back in
// CSV and in the table and compared with the documents.
TEST(QueryOnMachine, EveryListedFieldMatchesTheDocuments) {
    // One GPU of each model, so all four entries of modelOfDevice are used.
    MachineDesc desc = test::machineWithGpus({{"0000:03:00.0", "a300"},
                                              {"0000:04:00.0", "a310"},
                                              {"0000:83:00.0", "a200"},
                                              {"0000:84:00.0", "a210"}});
    sim::giveDefaultContents(desc);
    Machine machine(desc);
    // The documents come from runs of their own, before the CSV and the table. The comparison
    // therefore holds only while the simulated values stay the same from run to run.
    const Json info = parsed(runQuery(machine, {"--json"}).out);
    const Json summary = parsed(runQuery(machine, {"--json", "--summary"}).out);
    ASSERT_EQ(info.size(), 4u);
    ASSERT_EQ(summary.size(), 4u);
    const DocumentReader documents(info, summary);

    std::vector<std::string> names;
    std::vector<std::pair<std::string, size_t>> places;  // place, position
    for (const ListedField& field : listedFields(machine)) {
        const size_t pattern = field.name.find(".N.");
        // A name with a position in it is tried at 0 and 5, any other name once. For core.N.util
        // the pattern is found at 4, so the character at 5 is replaced and position 5 gives
        // core.5.util.
        for (size_t position : {0u, 5u}) {
            if (pattern == std::string::npos && position != 0) {
                continue;
            }
            std::string name = field.name;
            if (pattern != std::string::npos) {
                name.replace(pattern + 1, 1, std::to_string(position));
            }
            // names and places grow together: the same index stands for one field in both, and it
            // is also the column in the CSV rows.
            names.push_back(name);
            places.push_back({field.place, position});
        }
    }
    // Guards against an empty or cut list, with which the loops below would compare little or
    // nothing and still pass.
    ASSERT_GE(names.size(), 25u);
    EXPECT_NE(std::find(names.begin(), names.end(), "core.0.util"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "vpu.5.util"), names.end());

    // All names go into one comma list because giving -q twice is a usage error.
    std::string joined;
    for (const std::string& name : names) {
        joined += (joined.empty() ? "" : ",") + name;
    }
    const RunResult csv = runQuery(machine, {"--csv", "--no-header", "-q", joined});
    ASSERT_EQ(csv.exitCode, kExitOk) << csv.err;
    bool wellFormed = false;
    const auto rows = readCsv(csv.out, wellFormed);
    ASSERT_TRUE(wellFormed) << csv.out;
    ASSERT_EQ(rows.size(), 4u) << csv.out;

    const std::map<std::string, std::string> modelOfDevice = {{"a300", "Vestral II A300"},
                                                              {"a310", "Vestral II A310"},
                                                              {"a200", "Vestral I A200"},
                                                              {"a210", "Vestral I A210"}};
    size_t emptyOnes = 0;
    for (size_t gpu = 0; gpu < rows.size(); ++gpu) {
        ASSERT_EQ(rows[gpu].size(), names.size()) << csv.out;
        // Three fields are worked out by the tool and need their own rule here; the rest are
        // looked up in the documents. memory.total is the library's size times 1024, so 16 becomes
        // 16384 MiB.
        for (size_t i = 0; i < names.size(); ++i) {
            std::string expected;
            if (names[i] == "index") {
                expected = std::to_string(gpu);
            } else if (names[i] == "name") {
                expected = modelOfDevice.at(documents.key(gpu, "GPU_DEVICE_ID"));
            } else if (names[i] == "memory.total") {
                expected =
                    std::to_string(std::stoi(documents.key(gpu, "GPU_VIDEO_STORAGE")) * 1024);
            } else {
                // A new field listed with "-" stops the test here until it gets a branch above, so
                // it cannot go unchecked.
                ASSERT_NE(places[i].first, "-") << names[i] << " is worked out but not checked";
                expected = documents.place(gpu, places[i].first, places[i].second);
            }
            EXPECT_EQ(rows[gpu][i], expected) << "GPU " << gpu << ", " << names[i];
            emptyOnes += expected.empty() ? 1 : 0;
        }
    }
    // Without at least one empty value the comparison would say nothing about how missing values
    // are written.
    EXPECT_GT(emptyOnes, 0u) << "some field the library leaves empty is among them";

    // In the table an empty value is "-", and a highest clock the library gives as 0 is 0.
    const RunResult table = runQuery(machine, {"-q", "bdf,clock.max"});
    ASSERT_EQ(table.exitCode, kExitOk) << table.err;
    const std::vector<std::string> lines = linesOf(table.out);
    ASSERT_EQ(lines.size(), 5u) << table.out;
    for (size_t gpu = 0; gpu < 4; ++gpu) {
        const std::string clock = documents.key(gpu, "GPU_MAX_FREQUENCY");
        // Keeps "0" and "" apart: the first is a value and becomes 0MHz, the second is missing and
        // becomes "-".
        EXPECT_EQ(wordsOf(lines[gpu + 1])[1], clock.empty() ? "-" : clock + "MHz") << table.out;
    }
    // These two checks make sure that both cases occur among the four GPUs. clock.max is the last
    // column, so a missing value is a dash right before the newline.
    EXPECT_NE(table.out.find(" 0MHz"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(" -\n"), std::string::npos) << table.out;
}

TEST(QueryOnMachine, PerCoreAndVideoUnitLoads) {
    Machine machine(sim::defaultMachineDesc());
    const Json info = parsed(runQuery(machine, {"--json"}).out);
    ASSERT_EQ(info.size(), 2u);
    const RunResult run =
        runQuery(machine, {"--csv", "--no-header", "-q", "core.0.util,vpu.1.util,GPU_USAGE"});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    std::string expected;
    // The expected text is built from the library's own document. It requires a single core on
    // every GPU of the default machine, since the load of core 0 is also expected as the mean in
    // the third column.
    for (const Json& gpu : info) {
        const std::string core = gpu.at("cores").at(0).at("GPU_USAGE");
        expected += core + "," + gpu.at("vpus").at(1).at("VPU_USAGE").get<std::string>() + "," +
                    core + "\n";  // one core: its load is the mean
    }
    EXPECT_EQ(run.out, expected);
}

// --json -q: one object per GPU, numbers as numbers with the unit in the key, null for what
// the library could not read; the whole documents of --json stay as they are.
TEST(QueryOnMachine, JsonOfChosenFieldsIsTyped) {
    Machine machine(sim::defaultMachineDesc());
    const Json info = parsed(runQuery(machine, {"--json"}).out);
    ASSERT_EQ(info.size(), 2u);
    const std::string fields =
        "index,bdf,name,temperature,voltage,clock.max,serial,gpu_type,vpu.5.util,core.0.util";
    RunResult run = runQuery(machine, {"--json", "-q", fields});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    Json typed = parsed(run.out);
    ASSERT_TRUE(typed.is_array()) << run.out;
    ASSERT_EQ(typed.size(), 2u);
    // The unit is joined to the field name with an underscore, and percent is spelled out. Names
    // without a unit stay as they are, and the order is that of the request.
    const std::vector<std::string> keys = {
        "index",         "bdf",    "name",     "temperature_C",      "voltage_V",
        "clock.max_MHz", "serial", "gpu_type", "vpu.5.util_percent", "core.0.util_percent"};
    for (size_t gpu = 0; gpu < 2; ++gpu) {
        const Json& object = typed[gpu];
        const Json& fixed = info[gpu].at("static");
        const Json& moving = info[gpu].at("dynamic");
        std::vector<std::string> seen;
        // The object keeps its members in the order of the text, so comparing the collected keys
        // checks their order as well as their names.
        for (const auto& [key, value] : object.items()) {
            seen.push_back(key);
        }
        EXPECT_EQ(seen, keys) << run.out;
        EXPECT_EQ(object.at("index"), gpu);
        EXPECT_EQ(object.at("bdf"), info[gpu].at("bdf"));
        EXPECT_TRUE(object.at("temperature_C").is_number_integer()) << run.out;
        EXPECT_EQ(object.at("temperature_C"),
                  std::stoi(moving.at("GPU_TEMPERATURE").get<std::string>()));
        // The documents hold numbers as text, so the tool has to convert them: whole numbers such
        // as the temperature become integers and the voltage a floating-point number. The value is
        // compared with the same text read by stod.
        EXPECT_TRUE(object.at("voltage_V").is_number_float()) << run.out;
        EXPECT_DOUBLE_EQ(object.at("voltage_V").get<double>(),
                         std::stod(moving.at("GPU_VDDC").get<std::string>()));
        EXPECT_EQ(object.at("clock.max_MHz"),
                  std::stoi(fixed.at("GPU_MAX_FREQUENCY").get<std::string>()));
        EXPECT_EQ(object.at("serial"), fixed.at("GPU_SN")) << "text stays text";
        EXPECT_TRUE(object.at("gpu_type").is_string()) << "a code keeps its leading zero";
        const Json& vpus = info[gpu].at("vpus");
        // The number of video units depends on the GPU. Where there is no sixth one, the key must
        // still be present with null, so that all objects have the same members.
        if (vpus.size() > 5) {
            EXPECT_EQ(object.at("vpu.5.util_percent"),
                      std::stoi(vpus.at(5).at("VPU_USAGE").get<std::string>()));
        } else {
            EXPECT_TRUE(object.at("vpu.5.util_percent").is_null()) << run.out;
        }
    }
    // As a number this code would be 0 and its second digit would be lost.
    EXPECT_EQ(typed[0].at("gpu_type"), "00");

    // Board values without /dev/mem are null, not 0.
    SandboxOptions noMem;
    noMem.mem = MemAccess::Absent;
    run = runQuery(machine, {"--json", "-q", "bdf,temperature,memory.used"}, noMem);
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    typed = parsed(run.out);
    ASSERT_EQ(typed.size(), 2u) << run.out;
    EXPECT_TRUE(typed[0].at("temperature_C").is_null()) << run.out;
    // The memory in use does not need /dev/mem, so it remains a number beside the null
    // temperature.
    EXPECT_EQ(typed[0].at("memory.used_MiB"), 1536);

    // In a loop each line carries its timestamp.
    run = runQuery(machine, {"--json", "-q", "bdf", "-l", "0.1", "-c", "2", "-i", "1"});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    // Looks at the second line, to show that later samples have the same form as a single one.
    // With chosen fields the array is called "gpus", where the whole document uses "info".
    const Json sample = parsed(lines[1]);
    ASSERT_TRUE(sample.is_object()) << lines[1];
    EXPECT_EQ(sample.at("timestamp").get<std::string>().size(), 24u);
    // Compares the whole array, so it would fail if the tool added a member that was not asked
    // for, such as the index.
    EXPECT_EQ(sample.at("gpus"), Json::parse(R"([{"bdf":"0000:83:00.0"}])"));
}

}  // namespace
}  // namespace rudovad
