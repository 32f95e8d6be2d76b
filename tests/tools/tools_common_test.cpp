// The pieces every tool shares, where a machine run cannot reach every case: the option
// parser's edge cases, GPU names, CSV quoting, and the durable writer against links and races.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "csv_output.h"
#include "device_id.h"
#include "durable_file.h"
#include "model_names.h"
#include "options.h"
#include "program_check.h"

namespace rudovad::tools {
namespace {

// Each entry gives the long name, the short letter or 0 for none, and whether a value follows. The
// fourth flag, which marks an option repeatable, is left off here, so a second use is an error. No
// two long names start with the same letter, so even a short abbreviation stays unambiguous.
const std::vector<OptionSpec> kSpecs = {
    {"backup", 'b', true}, {"yes", 'y', false}, {"region", 0, true}, {"force", 'f', false}};

TEST(CommandLine, BothValueFormsAndOptionsAnywhere) {
    struct Case {
        std::vector<std::string> args;
        std::string backup;
        std::vector<std::string> arguments;
    };
    // A letter that takes a value uses the rest of its own word, as in -ba.bin, or the next word
    // when nothing is left, as in -yb a.bin, where y is a plain flag. After a bare -- everything
    // is an argument, so --backup lands in the arguments and get returns an empty string for the
    // option that was not given.
    const Case cases[] = {
        {{"erase", "--backup", "a.bin"}, "a.bin", {"erase"}},
        {{"erase", "--backup=a.bin"}, "a.bin", {"erase"}},
        {{"-b", "a.bin", "erase"}, "a.bin", {"erase"}},
        {{"-ba.bin", "erase", "x"}, "a.bin", {"erase", "x"}},
        {{"-yb", "a.bin", "erase"}, "a.bin", {"erase"}},
        {{"--back=a.bin", "erase"}, "a.bin", {"erase"}},  // an unambiguous abbreviation
        {{"erase", "--", "--backup"}, "", {"erase", "--backup"}},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto line = parseCommandLine(c.args, kSpecs, error);
        // ASSERT rather than EXPECT, because the next checks dereference the result and an empty
        // optional must not be read.
        ASSERT_TRUE(line.has_value()) << c.args.front() << ": " << error;
        EXPECT_EQ(line->get("backup"), c.backup) << c.args.front();
        EXPECT_EQ(line->arguments, c.arguments) << c.args.front();
    }
}

TEST(CommandLine, MistakesAreRefusedAndNamed) {
    struct Case {
        std::vector<std::string> args;
        std::string word;  // the error names it
    };
    // In a cluster the error names only the letter at fault: -yq is reported as -q, since y is
    // known. A repeated option is reported by its full long name, however it was spelled, so -b
    // with --back gives --backup.
    const Case cases[] = {
        {{"erase", "--backpu", "saved.bin"}, "--backpu"},
        {{"--yes=1"}, "--yes"},
        {{"--backup"}, "--backup"},
        {{"-b"}, "-b"},
        {{"-q"}, "-q"},
        {{"-yq"}, "-q"},
        // An option given twice, in any spelling, is refused rather than one use picked.
        {{"--backup=1", "--backup=2"}, "--backup is given more than once"},
        {{"-b", "1", "--back", "2", "erase"}, "--backup is given more than once"},
        {{"-yy"}, "--yes is given more than once"},
        {{"--yes", "erase", "-y"}, "--yes is given more than once"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto line = parseCommandLine(c.args, kSpecs, error);
        EXPECT_FALSE(line.has_value()) << c.args.front();
        // Only a part of the message is compared, so the wording around the named option may
        // change freely.
        EXPECT_NE(error.find(c.word), std::string::npos) << error;
    }
    // Two options sharing a prefix: the abbreviation is ambiguous.
    std::string error;
    // Both names begin with fo, so --fo fits two options and the parser must not pick the first.
    // The error repeats the abbreviation as it was typed.
    const std::vector<OptionSpec> similar = {{"force", 0, false}, {"format", 0, true}};
    EXPECT_FALSE(parseCommandLine({"--fo"}, similar, error).has_value());
    EXPECT_NE(error.find("--fo"), std::string::npos) << error;
}

// An option a tool marks repeatable keeps every use, in order, under either spelling.
TEST(CommandLine, RepeatableOptionKeepsEveryUse) {
    // The last true on listen lets it repeat; once leaves it off and keeps the single-use rule.
    const std::vector<OptionSpec> specs = {{"listen", 'l', true, true}, {"once", 0, false}};
    std::string error;
    const auto line =
        parseCommandLine({"--listen", "a:1", "-l", "b:2", "--listen=c:3"}, specs, error);
    ASSERT_TRUE(line.has_value()) << error;
    EXPECT_EQ(line->all("listen"), (std::vector<std::string>{"a:1", "b:2", "c:3"}));
    // Repeatability belongs to the option and not to the whole list: the same specs that accept
    // several --listen still refuse a second --once.
    EXPECT_FALSE(parseCommandLine({"--listen", "a:1", "--once", "--once"}, specs, error));
    EXPECT_NE(error.find("--once is given more than once"), std::string::npos) << error;
}

TEST(CommandLine, WholeNumbers) {
    // The second argument is an upper limit: 101 is refused below for a limit of 100. A 0x prefix
    // selects hexadecimal, so 0x10 is 16.
    EXPECT_EQ(parseWholeNumber("42", 100), 42u);
    EXPECT_EQ(parseWholeNumber("0x10", 100), 16u);
    // The whole text must be digits. The C function strtoull alone would accept the signs and the
    // leading space and would stop quietly at the x of 1x. The last value exceeds 64 bits and must
    // be refused, not wrapped or clamped.
    for (const char* bad : {"", "-1", "+1", " 1", "1x", "101", "99999999999999999999999"}) {
        EXPECT_FALSE(parseWholeNumber(bad, 100).has_value()) << bad;
    }
}

TEST(DeviceId, IndexesAndAddressForms) {
    struct Case {
        const char* text;
        std::optional<size_t> index;
        std::string bdf;  // "" for an index or for text that is neither
        bool valid;
    };
    // A leading zero does not mean octal: 010 is index 10. Accepted addresses come out in one
    // form, with domain 0000 filled in, digits padded and hex in lower case, so 3:0.0 becomes
    // 0000:03:00.0. PCI limits decide the refusals: a function ends at 7, a device at 1f, and a
    // bus has two hex digits.
    const Case cases[] = {
        {"0", 0, "", true},
        {"010", 10, "", true},
        {"0000:03:00.0", std::nullopt, "0000:03:00.0", true},
        {"03:00.0", std::nullopt, "0000:03:00.0", true},
        {"0000:83:1F.7", std::nullopt, "0000:83:1f.7", true},
        {"3:0.0", std::nullopt, "0000:03:00.0", true},
        {"", std::nullopt, "", false},
        {"03:00.8", std::nullopt, "", false},
        {"03:20.0", std::nullopt, "", false},
        {"100:00.0", std::nullopt, "", false},
        {"00000:03:00.0", std::nullopt, "", false},
        {"03.00:0", std::nullopt, "", false},
        {"-1", std::nullopt, "", false},
        {"gpu1", std::nullopt, "", false},
    };
    for (const Case& c : cases) {
        const std::optional<DeviceId> id = parseDeviceId(c.text);
        ASSERT_EQ(id.has_value(), c.valid) << c.text;
        if (id) {
            EXPECT_EQ(id->index, c.index) << c.text;
            EXPECT_EQ(id->bdf, c.bdf) << c.text;
        }
    }
    // An index is a position in this list, and an address is searched for by its full text. The
    // short form 83:00.0 matches the second entry because parsing has already added the domain.
    // Index 2 is one past the end and finds nothing.
    const std::vector<std::string> bdfs = {"0000:03:00.0", "0000:83:00.0"};
    EXPECT_EQ(findDevice(*parseDeviceId("1"), bdfs), 1u);
    EXPECT_EQ(findDevice(*parseDeviceId("83:00.0"), bdfs), 1u);
    EXPECT_FALSE(findDevice(*parseDeviceId("2"), bdfs).has_value());
    EXPECT_FALSE(findDevice(*parseDeviceId("04:00.0"), bdfs).has_value());
}

// The tools' own look at the programs the library runs, under the library's search rules, in a
// directory that stands for PATH.
class ProgramCheck : public ::testing::Test {
  protected:
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory. SetUp and TearDown surround each test, so no program placed by one is
    // seen by the next.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("rudovad-programs-" + std::to_string(getpid()));
    // Kept as a member because rules() hands out a pointer into it. It is built from dir, so it
    // must stay declared after it.
    std::string pathValue = dir.string();

    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The result points into pathValue and is valid only while the fixture lives. The root flag
    // comes from the process itself, so the rules match the user who runs the tests.
    SearchRules rules() const {
        SearchRules rules;
        rules.pathValue = pathValue.c_str();
        rules.effectiveRoot = geteuid() == 0;
        return rules;
    }
    void place(const std::string& name, mode_t mode) {
        const std::string path = (dir / name).string();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its mode changes. The chmod then sets the exact bits, which creation alone would not do
        // because of the umask.
        std::ofstream(path) << "#!/bin/sh\n";
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
};

TEST_F(ProgramCheck, NamesTheMissingProgramAndItsPackage) {
    // The same lookup runs before and after the file appears; an empty string is the answer for no
    // problem.
    EXPECT_EQ(programProblem(kGpuLister, rules()), "lspci not found: install pciutils");
    place("lspci", 0755);
    EXPECT_EQ(programProblem(kGpuLister, rules()), "");
}

TEST_F(ProgramCheck, SaysWhyAFileOfThatNameCannotBeRun) {
    // Mode 0644 gives nobody the execute bit, so the expected answer is the same whoever runs the
    // test.
    place("lspci", 0644);
    EXPECT_EQ(programProblem(kGpuLister, rules()),
              "lspci (" + (dir / "lspci").string() +
                  ") cannot be run: it is not executable by this user");
    // The file has to go first so that a directory can take its name. A directory usually carries
    // execute bits, so a check of the permission alone would take it for a program.
    std::filesystem::remove(dir / "lspci");
    std::filesystem::create_directory(dir / "lspci");
    EXPECT_EQ(programProblem(kGpuLister, rules()),
              "lspci (" + (dir / "lspci").string() + ") cannot be run: it is not a regular file");
}

TEST_F(ProgramCheck, WarnsOnlyWhenNeitherPackageManagerRuns) {
    const std::vector<std::string> warnings = packageManagerWarnings(rules());
    // The next line reads the first element, so a wrong count has to end the test here.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "warning: dpkg not found: install dpkg; rpm not found: install rpm: the driver's "
              "version and release date will be empty");
    // One package manager is enough: with rpm in place the missing dpkg is no longer mentioned.
    place("rpm", 0755);
    EXPECT_TRUE(packageManagerWarnings(rules()).empty());
}

class DurableFile : public ::testing::Test {
  protected:
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("rudovad-durable-" + std::to_string(getpid()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // Reads in binary so that no byte is translated. A file that cannot be opened also gives an
    // empty string, so a comparison with real content catches a missing file too.
    static std::string contentOf(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Counts names in the directory itself, links included, which is how a temporary file left by
    // the writer would show up.
    size_t entries() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                 std::filesystem::directory_iterator()));
    }
};

// Three bytes with no terminating zero, so sizeof is the exact length to write.
const uint8_t kData[] = {'n', 'e', 'w'};

TEST_F(DurableFile, WritesANewFileAndLeavesNoTemporary) {
    const auto result = writeFileDurably(path("b.bin"), kData, sizeof kData, ExistingFile::Refuse);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(contentOf(path("b.bin")), "new");
    EXPECT_EQ(entries(), 1u);
    // Mode 0666 less the umask, as any new file.
    const mode_t mask = umask(0);
    // The umask can be read only by setting it, so the call above clears it for a moment and this
    // one puts it back at once.
    umask(mask);
    struct stat status {};
    ASSERT_EQ(stat(path("b.bin").c_str(), &status), 0);
    // With the common umask 022 this expects 0644. A temporary file made by mkstemp starts as
    // 0600, so a writer that renames one into place has to widen the mode.
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST_F(DurableFile, ExistingFileNeedsReplaceAndLinksAreNeverFollowed) {
    std::ofstream(path("old.bin")) << "old";
    auto result = writeFileDurably(path("old.bin"), kData, sizeof kData, ExistingFile::Refuse);
    // An existing file has its own status, apart from Failed, and its content must be untouched
    // after the refusal.
    EXPECT_EQ(result.status, DurableWriteStatus::Exists);
    EXPECT_EQ(contentOf(path("old.bin")), "old");
    result = writeFileDurably(path("old.bin"), kData, sizeof kData, ExistingFile::Replace);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(contentOf(path("old.bin")), "new");

    std::ofstream(path("victim")) << "keep";
    std::filesystem::create_symlink(path("victim"), path("link.bin"));
    // This link points to a name that does not exist; following it would create the file, which
    // the check on nowhere below would reveal.
    std::filesystem::create_symlink(path("nowhere"), path("dangling.bin"));
    for (const char* name : {"link.bin", "dangling.bin"}) {
        // Replace does not permit writing through a link, and Refuse reports the link itself and
        // not merely that the name exists.
        for (ExistingFile existing : {ExistingFile::Refuse, ExistingFile::Replace}) {
            result = writeFileDurably(path(name), kData, sizeof kData, existing);
            EXPECT_EQ(result.status, DurableWriteStatus::SymbolicLink) << name;
        }
    }
    EXPECT_EQ(contentOf(path("victim")), "keep");
    EXPECT_FALSE(std::filesystem::exists(path("nowhere")));
    // The target is the directory itself. Replace is passed so that the refusal can come only from
    // the kind of file.
    EXPECT_EQ(writeFileDurably(dir.string(), kData, 3, ExistingFile::Replace).status,
              DurableWriteStatus::NotRegular);
    // The four are old.bin, victim and the two links; none of the refused writes may add a fifth.
    EXPECT_EQ(entries(), 4u) << "no temporary file left behind";
}

TEST_F(DurableFile, MissingFolderIsAFailureWithTheReason) {
    const auto result =
        writeFileDurably(path("no/such/b.bin"), kData, sizeof kData, ExistingFile::Refuse);
    // The writer does not create missing parent folders. The system's text for the error has to
    // reach the caller, since the status alone does not say what went wrong.
    EXPECT_EQ(result.status, DurableWriteStatus::Failed);
    EXPECT_NE(result.error.find("No such file or directory"), std::string::npos) << result.error;
}

}  // namespace
}  // namespace rudovad::tools

namespace rudovad::query {
namespace {

TEST(QueryCsv, QuotesOnlyWhatNeedsIt) {
    // A space inside a field and an empty field stay bare. A comma, a quote, a leading space or a
    // line break brings quotes around the field, and a quote inside is doubled. The row ends with
    // its own newline.
    EXPECT_EQ(csvRow({"a", "b c", ""}), "a,b c,\n");
    EXPECT_EQ(csvRow({"a,b", "say \"hi\"", " edge", "x\ny"}),
              "\"a,b\",\"say \"\"hi\"\"\",\" edge\",\"x\ny\"\n");
}

TEST(QueryModelNames, CodesOfTheSummary) {
    EXPECT_EQ(modelNameOfType("00"), "Vestral II A300");
    EXPECT_EQ(modelNameOfType("01"), "Vestral II A310");
    EXPECT_EQ(modelNameOfType("02"), "Vestral I A200");
    EXPECT_EQ(modelNameOfType("03"), "Vestral I A210");
    // An unknown code is kept in the answer so that the user can report it. Code 13 shows that the
    // whole text counts, not its last digit. An empty code stays empty instead of becoming
    // unknown.
    EXPECT_EQ(modelNameOfType("04"), "unknown (04)");
    EXPECT_EQ(modelNameOfType("13"), "unknown (13)");
    EXPECT_EQ(modelNameOfType("x"), "unknown (x)");
    EXPECT_EQ(modelNameOfType(""), "");
}

TEST(QueryOptions, AcceptedCommandLines) {
    std::string error;
    // Covers long, short and attached values in one line. Comma lists are split in order, and ids
    // stay as typed, to be resolved later against the devices.
    auto options = parseOptions({"--csv", "-q", "bdf,temperature,fan", "-i", "0,1,03:00.0",
                                 "--loop=0.25", "-c", "4", "--lib=/x.so"},
                                error);
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_EQ(options->format, OutputFormat::Csv);
    EXPECT_EQ(options->fields, (std::vector<std::string>{"bdf", "temperature", "fan"}));
    EXPECT_EQ(options->ids, (std::vector<std::string>{"0", "1", "03:00.0"}));
    // The loop option is in seconds and is stored in milliseconds: 0.25 becomes 250. The --loop-ms
    // form below is stored as given.
    EXPECT_EQ(options->loopMilliseconds, 250u);
    EXPECT_EQ(options->count, 4u);
    EXPECT_EQ(options->libraryPath, "/x.so");

    options = parseOptions({"--json", "--summary", "--loop-ms", "50"}, error);
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_EQ(options->format, OutputFormat::Json);
    EXPECT_EQ(options->document, DocumentChoice::Summary);
    EXPECT_EQ(options->loopMilliseconds, 50u);

    options = parseOptions({"--json", "-q", "bdf,core.0.util"}, error);
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_EQ(options->format, OutputFormat::Json);
    // The dots are part of the field name; only commas separate fields.
    EXPECT_EQ(options->fields, (std::vector<std::string>{"bdf", "core.0.util"}));

    // Help does not hide a mistake elsewhere on the line, whereas the valid line after it succeeds
    // with the help flag set.
    options = parseOptions({"--bogus", "--help"}, error);
    EXPECT_FALSE(options.has_value()) << "an unknown option is refused even beside --help";
    options = parseOptions({"--json", "-h"}, error);
    ASSERT_TRUE(options.has_value());
    EXPECT_TRUE(options->help);
}

TEST(QueryOptions, BadUsage) {
    // Some rows are wrong only in what they lack or combine: --summary without --json, --count
    // without a loop, or both loop forms at once. The interval 1.2345 would be 1234.5
    // milliseconds, finer than the stored unit. A lone comma names no field, and --libraryx is
    // longer than the real name, so it is no abbreviation of it.
    const std::vector<std::string> cases[] = {
        {"--lib"},
        {"--lib="},
        {"--summary"},
        {"--bogus"},
        {"extra"},
        {"--libraryx=/a"},
        {"--json", "--csv"},
        {"-l", "1.2345"},
        {"-l", "0"},
        {"-l", "-1"},
        {"--count", "2"},
        {"-l", "1", "-c", "0"},
        {"-q", ","},
        {"-i", "nine"},
        {"--json", "--summary", "-q", "bdf"},
        {"-q", "bdf", "--query=fan"},
        {"-i", "0", "--id=03:00.0"},
        {"--lib=/a", "--library=/b"},
        {"--no-header"},
        {"-l", "1", "--loop-ms", "5"},
    };
    for (const auto& args : cases) {
        std::string error;
        // Both ends of the line are printed because several rows begin with the same option.
        EXPECT_FALSE(parseOptions(args, error).has_value()) << args.front() << " " << args.back();
        EXPECT_NE(error, "") << args.front();
    }
}

}  // namespace
}  // namespace rudovad::query
