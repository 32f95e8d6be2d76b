// rudovad-sim capture, rudovad-capture, check-capture and --anonymize: a simulated machine
// stands for a real one, the capture runs inside it as it would on the user's machine, and its
// replay must give the library's documents byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "probe_run.h"
#include "sim/capture/capture_file.h"
#include "sim/firmware.h"
#include "sim/lspci.h"
#include "sim/machine_json.h"

namespace rudovad::test {
namespace {

using Json = nlohmann::ordered_json;
using sim::Machine;
using sim::MachineDesc;

// A file that cannot be opened gives an empty string, not a failure, so callers check an exit code
// or the content itself before they trust a comparison.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The allocated extents of a sparse file with their contents: a cheap exact picture of the
// memory file, which holds only the boards' registers, windows and rings.
std::map<off_t, std::string> allocatedExtents(const std::string& path) {
    // Keyed by file offset, so two pictures are equal only if the same ranges are allocated and
    // hold the same bytes.
    std::map<off_t, std::string> extents;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    const off_t end = lseek(fd, 0, SEEK_END);
    // SEEK_DATA returns -1 when no data follows, which ends the loop. With one extent at 4096 to
    // 8192 the first seek gives 4096, SEEK_HOLE gives 8192, 4096 bytes are stored under key 4096,
    // and the next seek from 8192 finds nothing.
    for (off_t data = lseek(fd, 0, SEEK_DATA); data >= 0 && data < end;
         data = lseek(fd, data, SEEK_DATA)) {
        // The end of a file counts as a hole, so an extent that reaches the end still gets a bound
        // and a positive length.
        const off_t hole = lseek(fd, data, SEEK_HOLE);
        std::string bytes(static_cast<size_t>(hole - data), '\0');
        EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), data), static_cast<ssize_t>(bytes.size()));
        extents[data] = bytes;
        // The loop's step searches from here. Without this move SEEK_DATA would return the same
        // extent forever.
        data = hole;
    }
    close(fd);
    return extents;
}

// Gives each test its own directory, so tests running at the same time cannot overwrite each
// other's captures, and removes it with everything in it when the test leaves, also after a failed
// ASSERT.
class CaptureDirectory {
  public:
    CaptureDirectory() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/rudovad-capture-test.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~CaptureDirectory() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Runs the capture subcommand inside the machine. The tests read the result from the same path
// outside it, so the path must mean the same file on both sides.
sim::RunResult captureIn(const Machine& machine, const std::string& out,
                         const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {RUDOVAD_SIM_PATH, "capture", "--lib", RUDOVAD_LIBRARY_PATH};
    // Options go between the library and the output path, which stays the last word.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(out);
    return sim::runInMachine(machine, argv);
}

// check-capture runs outside any machine: it builds the replay itself.
sim::RunResult checkCapture(const std::string& path) {
    // The output goes to files beside the capture, not to pipes: the child can write any amount
    // without waiting for a reader. The capture's directory must therefore be writable.
    const std::string outPath = path + ".out";
    const std::string errPath = path + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> argv = {RUDOVAD_SIM_PATH, "check-capture", "--lib",
                                     RUDOVAD_LIBRARY_PATH, path};
    // posix_spawn wants a null-terminated array of char pointers. These point into the strings of
    // argv, which must not change until the spawn is done.
    std::vector<char*> pointers;
    for (std::string& word : argv) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    sim::RunResult result;
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the program must be given as a path.
    if (posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0) {
        int status = 0;
        // The child must have ended before its output files are read, or they could be incomplete.
        waitpid(pid, &status, 0);
        // A death by signal is reported as 128 plus the signal number, as shells do: SIGSEGV, 11,
        // gives 139, which none of the expected codes here can be mistaken for.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return result;
}

// A machine whose outside world the generated forms do not cover: debugfs with only the
// graphics core's status file, a driver date only in the package's changelog, rpm beside
// dpkg, an erased information block, and a GPU whose second region is unassigned.
MachineDesc unusualMachine() {
    MachineDesc desc = sim::defaultMachineDesc();
    // The copy has to come before the reset below, which empties its source.
    desc.driver.pvrStatus = desc.driver.vendorStatus;
    desc.driver.vendorStatus.reset();
    // This text holds a firmware date but no driver date. The firmware's date differs from the
    // changelog's 2024.04.02, so a mix-up of the two would show.
    desc.driver.dynamicInfo[1] = "Instance: 1\nFirmwareReleaseTime: 2024.03.19\n";
    desc.packages.rpmPackages = std::vector<std::string>{"qorvgpu-kmod-24.1.3-1.el9.x86_64"};
    desc.gpus[0].board.boardInfoBlock0.assign(8192, 0xFF);
    std::string verbose = sim::lspciVerbose(desc.gpus[1], 1);
    const std::string region = "Region 1: Memory at d2000000 (64-bit, prefetchable) [size=32M]";
    // The region text must match what lspciVerbose prints for GPU 1. If it is not found, find
    // gives npos and replace throws, so the machine is never built without the change.
    verbose.replace(verbose.find(region), region.size(),
                    "Region 1: Memory at <unassigned> (64-bit, prefetchable)");
    desc.gpus[1].rawVerbose = verbose;
    return desc;
}

// Holds a function, not a finished description, so each machine is built only when its test runs.
// The name becomes part of the test's name and may hold only letters, digits and underscores.
struct MachineCase {
    const char* name;
    MachineDesc (*build)();
};

class CaptureReplay : public ::testing::TestWithParam<MachineCase> {};

// Probes the machine first, then captures it, and compares the documents stored in the capture
// with those of the probe. The replay by check-capture then has to give them once more.
TEST_P(CaptureReplay, ReadsOnlyAndReplaysToTheSameDocuments) {
    CaptureDirectory directory;
    const std::string out = directory.file("capture.json");
    Machine machine(GetParam().build());
    sim::Firmware firmware(machine);
    const ProbeRun original = runProbe(machine, {"info:262144", "device:262144"});
    ASSERT_EQ(original.exitCode, 0) << original.err;
    // Taken after the probe, so that only changes made by the capture itself can count as a
    // difference.
    const auto before = allocatedExtents(machine.memPath());
    // Two empty pictures would be equal and prove nothing.
    ASSERT_FALSE(before.empty());

    const sim::RunResult capture = captureIn(machine, out);
    ASSERT_EQ(capture.exitCode, 0) << capture.err;

    // Nothing of the memory file changed, and the firmware saw no mailbox request.
    EXPECT_TRUE(allocatedExtents(machine.memPath()) == before);
    for (size_t board = 0; board < machine.desc().gpus.size(); ++board) {
        EXPECT_EQ(firmware.requestsServed(board), 0u) << board;
    }
    const sim::Capture stored = sim::captureFromJson(sim::readJsonFile(out));
    // The texts are compared, not the parsed JSON, so key order and spacing count too. The steps
    // come back in the order they were asked for: info, then device.
    EXPECT_EQ(stored.info.text, original.steps[0]["text"].get<std::string>());
    EXPECT_EQ(stored.device.text, original.steps[1]["text"].get<std::string>());
    EXPECT_FALSE(stored.anonymized);

    const sim::RunResult check = checkCapture(out);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("byte for byte"), std::string::npos) << check.out;
}

INSTANTIATE_TEST_SUITE_P(Machines, CaptureReplay,
                         ::testing::Values(MachineCase{"Default", &sim::defaultMachineDesc},
                                           MachineCase{"Unusual", &unusualMachine}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Capture, UnusualMachineKeepsWhatTheStructuredFormCannotHold) {
    CaptureDirectory directory;
    const std::string out = directory.file("capture.json");
    Machine machine(unusualMachine());
    ASSERT_EQ(captureIn(machine, out).exitCode, 0);
    const sim::Capture stored = sim::captureFromJson(sim::readJsonFile(out));
    const Json info = Json::parse(stored.info.text);
    // The unassigned region leaves GPU 1's board unread; its driver date is the changelog's.
    EXPECT_EQ(info[1]["static"]["GPU_SN"], "");
    EXPECT_EQ(info[1]["static"]["GPU_DRIVER_PUBLISH_DATE"], "2024.04.02");
    EXPECT_TRUE(stored.machine.gpus[1].board.registers.empty());
    EXPECT_EQ(stored.machine.packages.rawChangelogFields.count("qorvgpu-dkms"), 1u);
    ASSERT_TRUE(stored.machine.packages.rawRpmListing.has_value());
    // The description lists packages one by one, while the capture keeps the listing as raw text,
    // hence the newline at the end.
    EXPECT_EQ(*stored.machine.packages.rawRpmListing, "qorvgpu-kmod-24.1.3-1.el9.x86_64\n");
    EXPECT_EQ(stored.machine.gpus[0].board.boardInfoBlock0, std::vector<uint8_t>(8192, 0xFF));
    // The missing status file must stay missing in the capture and not turn into an empty one.
    EXPECT_FALSE(stored.machine.driver.vendorStatus.has_value());
}

// Two lower-case digits per byte, "QA" giving "5141". The case must match the hex in the capture
// file, or a search for the result would miss a number that is there.
std::string hexOf(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, because a negative char from 0x80 up would give a negative index into the digits.
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    return hex;
}

// Takes the real identities from a plain capture of the same machine, then searches the whole text
// of the anonymized file for each of them, so a leak in any field is found.
TEST(Capture, AnonymizedCaptureHidesIdentitiesStablyAndStillReplays) {
    CaptureDirectory directory;
    Machine machine(sim::defaultMachineDesc());
    const std::string plain = directory.file("plain.json");
    const std::string first = directory.file("first.json");
    const std::string second = directory.file("second.json");
    ASSERT_EQ(captureIn(machine, plain).exitCode, 0);
    ASSERT_EQ(captureIn(machine, first, {"--anonymize", "--anonymize-addresses"}).exitCode, 0);
    ASSERT_EQ(captureIn(machine, second, {"--anonymize", "--anonymize-addresses"}).exitCode, 0);
    EXPECT_EQ(readFile(first), readFile(second)) << "the same machine gives the same stand-ins";

    const Json original = Json::parse(sim::captureFromJson(sim::readJsonFile(plain)).info.text);
    const std::string text = readFile(first);
    std::vector<std::string> identities;
    for (const Json& gpu : original) {
        identities.push_back(gpu["static"]["GPU_SN"].get<std::string>());
        identities.push_back(gpu["static"]["GPU_PN"].get<std::string>());
        identities.push_back(gpu["bdf"].get<std::string>());
        // Without the domain, "0000:03:00.0" becomes "03:00.0 ", a form that the search for the
        // full address would miss.
        identities.push_back(gpu["bdf"].get<std::string>().substr(5) + " ");  // lspci -vv -s
    }
    for (const std::string& identity : identities) {
        // An empty string is found at position 0 of any text and would look like a leak.
        ASSERT_FALSE(identity.empty());
        EXPECT_EQ(text.find(identity), std::string::npos) << identity;
        // Information blocks are stored as hex, where the plain search cannot see a serial number.
        EXPECT_EQ(text.find(hexOf(identity)), std::string::npos) << identity << " in hex";
    }

    // The blocks still validate in the replay: its serial and part numbers are the stand-ins.
    const sim::Capture stored = sim::captureFromJson(sim::readJsonFile(first));
    EXPECT_TRUE(stored.anonymized);
    EXPECT_TRUE(stored.addressesAnonymized);
    const Json info = Json::parse(stored.info.text);
    for (size_t i = 0; i < info.size(); ++i) {
        const std::string serial = info[i]["static"]["GPU_SN"].get<std::string>();
        EXPECT_EQ(serial.size(), original[i]["static"]["GPU_SN"].get<std::string>().size());
        EXPECT_NE(serial, original[i]["static"]["GPU_SN"]);
    }
    const sim::RunResult check = checkCapture(first);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// --anonymize alone hides serial and part numbers but keeps the addresses, so that a fault
// that depends on them still replays.
TEST(Capture, AnonymizingKeepsAddressesUnlessAsked) {
    CaptureDirectory directory;
    Machine machine(sim::defaultMachineDesc());
    const std::string out = directory.file("capture.json");
    ASSERT_EQ(captureIn(machine, out, {"--anonymize"}).exitCode, 0);
    const sim::Capture stored = sim::captureFromJson(sim::readJsonFile(out));
    EXPECT_TRUE(stored.anonymized);
    EXPECT_FALSE(stored.addressesAnonymized);
    // Must stop the test here if it fails, since gpus[1] is read below.
    ASSERT_EQ(stored.machine.gpus.size(), 2u);
    EXPECT_EQ(stored.machine.gpus[0].bdf, "0000:03:00.0");
    EXPECT_EQ(stored.machine.gpus[1].bdf, "0000:83:00.0");
    const Json info = Json::parse(stored.info.text);
    EXPECT_EQ(info[1]["bdf"], "0000:83:00.0");
    // The real serial number of the default machine's GPU 0.
    EXPECT_NE(info[0]["static"]["GPU_SN"], "QA32403000003000");
    EXPECT_EQ(checkCapture(out).exitCode, 0);

    // Addresses alone are no anonymization.
    const sim::RunResult alone = captureIn(machine, out + ".2", {"--anonymize-addresses"});
    // In these tests 125 stands for a command or file that is refused, and 1 for a replay that
    // differs.
    EXPECT_EQ(alone.exitCode, 125) << alone.err;
    EXPECT_NE(alone.err.find("--anonymize-addresses goes with --anonymize"), std::string::npos)
        << alone.err;
}

// Gives an empty string if uname fails. The simulated machine runs on the host's kernel, so the
// capture must have recorded this same release.
std::string kernelRelease() {
    utsname names{};
    return uname(&names) == 0 ? names.release : "";
}

// The program a user runs: the package lists cut to the driver's packages, the facts about
// the machine recorded, addresses kept, and the replay byte for byte.
TEST(Capture, CaptureProgramRecordsTheMachineAndOnlyTheDriversPackages) {
    CaptureDirectory directory;
    MachineDesc desc = sim::defaultMachineDesc();
    ASSERT_TRUE(desc.packages.dpkgRows.has_value());
    // One foreign package goes before the driver's rows and one after, so a filter that only cuts
    // off one end of the list is caught. The rpm list below has the driver's package in the middle
    // for the same reason.
    desc.packages.dpkgRows->insert(
        desc.packages.dpkgRows->begin(),
        sim::dpkgRow("ii", "bash", "5.2.15-2+b2", "amd64", "GNU Bourne Again SHell"));
    desc.packages.dpkgRows->push_back(
        sim::dpkgRow("ii", "openssh-server", "1:9.2p1-2", "amd64", "secure shell server"));
    desc.packages.rpmPackages =
        std::vector<std::string>{"kernel-5.14.0-1.el9.x86_64", "qorvgpu-kmod-24.1.3-1.el9.x86_64",
                                 "openssh-8.7p1-1.el9.x86_64"};
    Machine machine(desc);
    const std::string out = directory.file("capture.json");
    // This is the separate capture program, which takes no subcommand, so captureIn does not fit.
    const sim::RunResult run = sim::runInMachine(
        machine, {RUDOVAD_CAPTURE_PATH, "--lib", RUDOVAD_LIBRARY_PATH, "--anonymize", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("rudovad-capture: 2 GPU(s) captured into"), std::string::npos)
        << run.err;

    const sim::Capture stored = sim::captureFromJson(sim::readJsonFile(out));
    EXPECT_EQ(stored.tool, "rudovad-capture 1.0.2");
    EXPECT_EQ(stored.system.kernelRelease, kernelRelease());
    // Needed beside the comparison above: two empty strings would also be equal.
    EXPECT_FALSE(stored.system.kernelRelease.empty());
    EXPECT_FALSE(stored.system.lockdown.empty());
    EXPECT_EQ(stored.system.devMem, "opens for reading and writing");
    EXPECT_EQ(stored.system.library, std::string(RUDOVAD_LIBRARY_PATH) + " (protocol 1.0.2)");
    EXPECT_EQ(stored.machine.gpus.at(0).bdf, "0000:03:00.0");

    // Below dpkg's header, and in rpm's list, only the driver's packages.
    ASSERT_TRUE(stored.machine.packages.rawDpkgListing.has_value());
    const std::string& dpkg = *stored.machine.packages.rawDpkgListing;
    // The rule line that starts with "+++-" ends dpkg's header. The match begins at the newline
    // before it.
    const size_t rule = dpkg.find("\n+++-");
    ASSERT_NE(rule, std::string::npos) << dpkg;
    // Searching from rule + 1 skips that first newline and finds the one that ends the rule line;
    // one further is the first package row.
    std::istringstream rows(dpkg.substr(dpkg.find('\n', rule + 1) + 1));
    size_t driverRows = 0;
    for (std::string row; std::getline(rows, row);) {
        EXPECT_NE(row.find("qorvgpu"), std::string::npos) << row;
        ++driverRows;
    }
    // With no rows the loop above would check nothing and pass.
    EXPECT_GE(driverRows, 1u) << dpkg;
    EXPECT_EQ(dpkg.find("bash"), std::string::npos);
    EXPECT_EQ(dpkg.find("openssh"), std::string::npos);
    ASSERT_TRUE(stored.machine.packages.rawRpmListing.has_value());
    EXPECT_EQ(*stored.machine.packages.rawRpmListing, "qorvgpu-kmod-24.1.3-1.el9.x86_64\n");

    const sim::RunResult check = checkCapture(out);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("byte for byte"), std::string::npos) << check.out;
}

// Edits a good capture as JSON. The documents stored in it stay as they were, so the replay of a
// changed register has to disagree with them.
TEST(Capture, CheckNamesEachItemThatDiffers) {
    CaptureDirectory directory;
    const std::string out = directory.file("capture.json");
    Machine machine(sim::defaultMachineDesc());
    ASSERT_EQ(captureIn(machine, out).exitCode, 0);
    Json json = sim::readJsonFile(out);
    // Temperature 0x3a (58 °C) instead of 0x34 in the fan and temperature word of GPU 0.
    json["boards"][0]["registers"]["0x9c"] = "0x00003a26";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // checkCapture reads it.
    std::ofstream(directory.file("changed.json")) << json.dump();
    const sim::RunResult check = checkCapture(directory.file("changed.json"));
    EXPECT_EQ(check.exitCode, 1);
    // Exactly one: the other bytes of the word are unchanged, so the fan values must not show up
    // as differences.
    EXPECT_NE(check.out.find("1 difference(s)"), std::string::npos) << check.out;
    // 0x34 is 3 * 16 + 4 = 52, the captured value, and 0x3a is 3 * 16 + 10 = 58.
    EXPECT_NE(check.out.find("info[0](0000:03:00.0).dynamic.GPU_TEMPERATURE: captured \"52\", "
                             "replayed \"58\""),
              std::string::npos)
        << check.out;

    // "g" is no hex digit. The register edit is still in place, so exit code 125 instead of 1
    // shows that the file is refused before any comparison. The message must give the path to the
    // bad value.
    json["boards"][0]["boardInfoBlock1"]["segments"][0]["hex"] = "4g";
    std::ofstream(directory.file("broken.json")) << json.dump();
    const sim::RunResult broken = checkCapture(directory.file("broken.json"));
    EXPECT_EQ(broken.exitCode, 125);
    EXPECT_NE(broken.err.find(".boards[0].boardInfoBlock1.segments[0].hex"), std::string::npos)
        << broken.err;
}

// Writes the machine, reads it back and writes it again: a value that the reading drops or alters
// makes the two forms differ. The unusual machine brings raw texts and an erased block into the
// trip.
TEST(Capture, MachineWithContentsRoundTripsThroughJson) {
    const MachineDesc desc = unusualMachine();
    const Json json = sim::machineWithContentsToJson(desc);
    EXPECT_EQ(sim::machineWithContentsToJson(sim::machineFromJson(json)), json);
}

// The default machine's capture, checked in: a change in what the library reports for it
// shows up here, item by item.
TEST(Capture, CheckedInDefaultMachineReplays) {
    // The two literals are joined by the compiler, so the macro must be a string literal.
    // checkCapture puts its .out and .err files beside the checked-in capture for a moment and
    // then removes them, so that directory must be writable.
    const sim::RunResult check = checkCapture(RUDOVAD_CAPTURES_DIR "/default_machine.json");
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

}  // namespace
}  // namespace rudovad::test
