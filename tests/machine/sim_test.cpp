// The simulated machine itself: its lspci, its directory, the sandbox and rudovad-sim.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "probe_run.h"
#include "sim/lspci.h"
#include "sim/machine_json.h"
#include "sim/sandbox.h"
#include "sim/stand_in.h"

namespace rudovad::test {
namespace {

using sim::Machine;
using sim::MachineDesc;
using sim::RunResult;

// Passes the script to /bin/sh as one argument, so a test can chain several commands in a single
// sandbox run. The result's exit code is that of the script's last command, which is why scripts
// echo $? wherever an earlier status matters.
RunResult shell(const Machine& machine, const std::string& script,
                const sim::SandboxOptions& options = {}) {
    return sim::runInMachine(machine, {"/bin/sh", "-c", script}, options);
}

// Reads in binary mode, so the bytes arrive unaltered. A file that cannot be opened yields an
// empty string and no error, so a check that some text is absent needs a check beside it that
// other text is present.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SimLspci, ListingHasEveryFunctionInAddressOrder) {
    // The two GPUs and the other functions sit in separate lists, and 0000:02:00.0 is given after
    // 0000:03:00.1. The expected text therefore holds only if both lists are merged and then
    // sorted by address.
    MachineDesc desc = machineWithGpus({{"0000:03:00.0", "a300"}, {"0000:83:00.0", "a210"}});
    desc.otherFunctions = {{"0000:00:00.0", "0600", "8086", "4660", "02", ""},
                           {"0000:03:00.1", "0403", "7e3a", "a301", "01", ""},
                           {"0000:02:00.0", "0108", "144d", "a80a", "", ""}};
    // A revision is printed only when there is one: the function at 0000:02:00.0 has an empty
    // revision, and its line ends after the device ID.
    EXPECT_EQ(sim::lspciListing(desc),
              "0000:00:00.0 0600: 8086:4660 (rev 02)\n"
              "0000:02:00.0 0108: 144d:a80a\n"
              "0000:03:00.0 0300: 7e3a:a300 (rev 01)\n"
              "0000:03:00.1 0403: 7e3a:a301 (rev 01)\n"
              "0000:83:00.0 0300: 7e3a:a210 (rev 01)\n");
    // A raw listing replaces the generated one completely, although the description still has its
    // GPUs.
    desc.rawListing = "anything\n";
    EXPECT_EQ(sim::lspciListing(desc), "anything\n");
}

TEST(SimLspci, VerboseListingHasRegionsAndLinkLines) {
    sim::GpuDesc gpu;
    gpu.bdf = "0000:03:00.0";
    gpu.deviceId = "a300";
    gpu.region0Base = 0xf0000000;
    gpu.region1Base = 0xd0000000;
    // The capability is 16GT/s and x16 while the current state is 8GT/s and x8. Both current
    // values are lower, so each gets its own "(downgraded)" mark in the LnkSta line below.
    gpu.link = {"16GT/s", 16, "8GT/s", 8, true, ""};
    std::string text = sim::lspciVerbose(gpu, 0);
    // rfind with position 0 can match only at the start, so this checks that the block opens with
    // the header line. The header drops the domain: 0000:03:00.0 becomes 03:00.0.
    EXPECT_EQ(text.rfind("03:00.0 VGA compatible controller: Device 7e3a:a300 (rev 01)", 0), 0u);
    EXPECT_NE(text.find("\tRegion 0: Memory at f0000000 (32-bit, non-prefetchable) [size=64M]\n"),
              std::string::npos);
    EXPECT_NE(text.find("\tRegion 1: Memory at d0000000 (64-bit, prefetchable) [size=32M]\n"),
              std::string::npos);
    EXPECT_NE(text.find("\t\tLnkCap:\tPort #0, Speed 16GT/s, Width x16,"), std::string::npos);
    EXPECT_NE(text.find("\t\tLnkSta:\tSpeed 8GT/s (downgraded), Width x8 (downgraded)\n"),
              std::string::npos);
    // This line also begins with "LnkSta", so a search for the link status needs the colon, as in
    // "LnkSta:", to avoid picking it up.
    EXPECT_NE(text.find("\t\tLnkSta2: Current De-emphasis Level"), std::string::npos);

    // The raw text stands in for the whole status line, but the two leading tabs and the newline
    // are still added around it.
    gpu.link.rawLinkStatusLine = "LnkSta:\tSpeed 64GT/s";
    EXPECT_NE(sim::lspciVerbose(gpu, 0).find("\t\tLnkSta:\tSpeed 64GT/s\n"), std::string::npos);
    // This switch wins over the raw status line set just above: no "Lnk" text remains, and the
    // capabilities read as denied. The regions are still listed.
    gpu.link.hasLinkLines = false;
    text = sim::lspciVerbose(gpu, 0);
    EXPECT_EQ(text.find("Lnk"), std::string::npos);
    EXPECT_NE(text.find("\tCapabilities: <access denied>\n"), std::string::npos);
    EXPECT_NE(text.find("Region 1:"), std::string::npos);
}

TEST(SimMachine, RefusesDescriptionsItCannotBuild) {
    // This description passes the check, where an empty string means no fault was found. Each case
    // below copies it and breaks one rule, so a refusal can only come from that change.
    MachineDesc desc = machineWithGpus({{"0000:03:00.0", "a300"}, {"0000:04:00.0", "a310"}});
    EXPECT_EQ(sim::checkMachineDesc(desc), "");
    EXPECT_EQ(sim::checkMachineDesc(sim::defaultMachineDesc()), "");

    MachineDesc overlap = desc;
    // Places region 1 of the second GPU 4096 bytes into region 0 of the first, so the overlap is
    // between two different GPUs.
    overlap.gpus[1].region1Base = overlap.gpus[0].region0Base + 4096;
    EXPECT_NE(sim::checkMachineDesc(overlap).find("overlap"), std::string::npos);
    // The constructor applies the check too and reports a refusal as std::invalid_argument.
    EXPECT_THROW(Machine{overlap}, std::invalid_argument);

    MachineDesc badAddress = desc;
    // An address without its domain is refused here, although lspci's -s option accepts the short
    // form.
    badAddress.gpus[0].bdf = "03:00.0";
    EXPECT_NE(sim::checkMachineDesc(badAddress), "");
    // The address must match in full: a valid one followed by a single stray quote is refused too.
    badAddress.gpus[0].bdf = "0000:03:00.0'";
    EXPECT_NE(sim::checkMachineDesc(badAddress), "");

    MachineDesc unordered = desc;
    // Only the addresses change places, so the list now runs from 04:00.0 to 03:00.0. GPUs have to
    // be described in ascending address order.
    std::swap(unordered.gpus[0].bdf, unordered.gpus[1].bdf);
    EXPECT_NE(sim::checkMachineDesc(unordered).find("lspci order"), std::string::npos);

    MachineDesc twice = desc;
    // Addresses must be unique across both lists: this function repeats the address of the first
    // GPU.
    twice.otherFunctions = {{"0000:03:00.0", "0403", "7e3a", "a301", "01", ""}};
    EXPECT_NE(sim::checkMachineDesc(twice).find("twice"), std::string::npos);
}

TEST(SimMachine, BuildsItsDirectoryAndRemovesIt) {
    std::string root;
    {
        // The machine lives only inside this block. Its path is copied out so that the directory
        // can be looked for after the destructor has run.
        Machine machine(sim::defaultMachineDesc());
        root = machine.root();
        struct stat info = {};
        ASSERT_EQ(stat(machine.memPath().c_str(), &info), 0);
        // The memory file reaches to the end of the 64 MiB region at 0xf4000000, which is
        // 0xf8000000 or 3968 MiB. File offsets thus equal physical addresses.
        EXPECT_EQ(static_cast<uint64_t>(info.st_size), 0xf4000000ull + (64ull << 20));
        // st_blocks counts units of 512 bytes, so this compares the space really allocated with 64
        // MiB.
        EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, 64ull << 20);  // sparse
        EXPECT_TRUE(std::filesystem::is_directory(machine.sysDir() + "/kernel/debug"));
        EXPECT_EQ(access((machine.binDir() + "/lspci").c_str(), X_OK), 0);
        EXPECT_TRUE(machine.commandLog().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(root));
    {
        Machine machine(sim::defaultMachineDesc());
        // After this call the destructor leaves the directory in place, so the test has to remove
        // it itself.
        machine.keepDirectory();
        root = machine.root();
    }
    EXPECT_TRUE(std::filesystem::exists(root));
    std::filesystem::remove_all(root);
}

TEST(SimSandbox, PutsTheMachineAtTheFixedPaths) {
    Machine machine(sim::defaultMachineDesc());
    RunResult result = shell(machine,
                             "command -v lspci; lspci -Dn | grep -c 7e3a:; "
                             "test -f /dev/mem && echo mem; test -d /sys/kernel/debug && echo "
                             "debugfs; test -e /sys/class || echo no-real-sys; "
                             "test -n \"$RUDOVAD_SIM_ROOT\" && echo root; echo err >&2");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The path printed first shows that the machine's own lspci is found. The count of 4 covers
    // every function of vendor 7e3a, not just the two GPUs, and the missing /sys/class shows that
    // the host's /sys is hidden.
    EXPECT_EQ(result.out, machine.binDir() + "/lspci\n4\nmem\ndebugfs\nno-real-sys\nroot\n");
    EXPECT_EQ(result.err, "err\n");
    // Only the real call is logged; "command -v" looks the tool up without running it.
    EXPECT_EQ(machine.commandLog(), (std::vector<std::string>{"lspci -Dn"}));
}

TEST(SimSandbox, DevMemIsTheMachinesMemoryFile) {
    Machine machine(sim::defaultMachineDesc());
    // Written inside at the first GPU's register region, read outside from the file.
    RunResult result = shell(machine,
                             "printf QRVN | dd of=/dev/mem bs=1 seek=$((0xf0000010)) "
                             "conv=notrunc status=none && od -An -c -j $((0xf0000010)) -N 4 "
                             "/dev/mem");
    // The script needs bs=1 so that seek counts bytes, and conv=notrunc so that dd does not cut
    // the memory file off at the place where it writes.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("Q   R   V   N"), std::string::npos) << result.out;
    // The sandbox has ended by now, so finding the bytes at the same offset shows that the write
    // reached the machine's file and not a private copy.
    std::ifstream mem(machine.memPath(), std::ios::binary);
    mem.seekg(0xf0000010);
    char bytes[4] = {};
    mem.read(bytes, 4);
    EXPECT_EQ(std::string(bytes, 4), "QRVN");

    // The script tests for write access by opening the file for appending, which would change
    // nothing even if it succeeded. The subshell lets its error message be discarded.
    sim::SandboxOptions readOnly;
    readOnly.mem = sim::MemAccess::ReadOnly;
    result = shell(
        machine, "test -r /dev/mem && echo readable; (true >>/dev/mem) 2>/dev/null || echo refused",
        readOnly);
    EXPECT_EQ(result.out, "readable\nrefused\n");
    sim::SandboxOptions absent;
    absent.mem = sim::MemAccess::Absent;
    result = shell(machine, "test -e /dev/mem || echo absent", absent);
    EXPECT_EQ(result.out, "absent\n");
}

TEST(SimSandbox, LspciAnswersWhatTheLibraryAsks) {
    Machine machine(sim::defaultMachineDesc());
    RunResult result = shell(machine,
                             "lspci -vv -s 0000:83:00.0 | grep 'Region' | "
                             "sed 's/^.*Memory at //' | awk '{print $1}'; "
                             "lspci -vv -s 83:00.0 | grep LnkSta:; "
                             "lspci -vv -s 0000:09:00.0; echo unknown=$?; "
                             "lspci -k; echo other=$?");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The full and the short address name the same GPU. Only the width is marked as downgraded
    // here, as each value is judged separately. An address nobody has prints nothing and still
    // gives status 0, while an option the tool does not answer gives status 1.
    EXPECT_EQ(result.out,
              "f4000000\nd2000000\n\t\tLnkSta:\tSpeed 8GT/s, Width x8 (downgraded)\n"
              "unknown=0\nother=1\n");
    EXPECT_NE(result.err.find("does not answer: -k"), std::string::npos);
    // Calls are logged in order with their arguments as given, including the one that was refused.
    EXPECT_EQ(machine.commandLog(),
              (std::vector<std::string>{"lspci -vv -s 0000:83:00.0", "lspci -vv -s 83:00.0",
                                        "lspci -vv -s 0000:09:00.0", "lspci -k"}));
}

// -d VENDOR: prints every function of that vendor, GPUs and others, each its verbose block,
// in ascending address order; a vendor the machine does not have gives nothing.
TEST(SimSandbox, LspciListsAVendorsFunctionsVerbosely) {
    MachineDesc desc = machineWithGpus({{"0000:03:00.0", "a300"}, {"0000:83:00.0", "a210"}});
    desc.otherFunctions = {{"0000:00:00.0", "0600", "8086", "4660", "02", ""},
                           {"0000:03:00.1", "0403", "7e3a", "a301", "01", ""}};
    Machine machine(desc);
    RunResult result = shell(machine,
                             "lspci -vv -d 7e3a:; echo vendor=$?; "
                             "lspci -vv -d 8086:; lspci -vv -d 1234:; echo none=$?");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The 7e3a function at 03:00.1 belongs between the GPUs at 03:00.0 and 83:00.0, so printing
    // one list after the other would fail. The number passed with a GPU is its position in
    // desc.gpus.
    EXPECT_EQ(result.out, sim::lspciVerbose(desc.gpus[0], 0) +
                              sim::lspciVerbose(desc.otherFunctions[1]) +
                              sim::lspciVerbose(desc.gpus[1], 1) + "vendor=0\n" +
                              sim::lspciVerbose(desc.otherFunctions[0]) + "none=0\n");
}

TEST(SimSandbox, LeftOutToolIsNotFoundEvenWhenTheRealMachineHasIt) {
    MachineDesc desc = sim::defaultMachineDesc();
    desc.hasLspci = false;
    Machine machine(desc);
    RunResult result = shell(machine, "lspci -Dn; echo status=$?");
    // 127 is the shell's status for a command that was not found.
    EXPECT_EQ(result.out, "status=127\n");
    EXPECT_NE(result.err.find("lspci: not found"), std::string::npos);
    // The attempt is still logged, under a name of its own, so a test can tell a failed lookup
    // from a real run. Counting goes by the exact name: "lspci" does not include "lspci(missing)".
    EXPECT_EQ(machine.commandLog(), (std::vector<std::string>{"lspci(missing) -Dn"}));
    EXPECT_EQ(machine.countCommands("lspci"), 0u);
    EXPECT_EQ(machine.countCommands("lspci(missing)"), 1u);
}

TEST(SimSandbox, ReportsExitStatusSignalsAndTimeOut) {
    Machine machine(sim::defaultMachineDesc());
    EXPECT_EQ(shell(machine, "exit 7").exitCode, 7);
    // The shell sends SIGTERM, number 15, to itself; death by a signal is reported as 128 plus its
    // number, here 143.
    EXPECT_EQ(shell(machine, "kill -TERM $$").exitCode, 128 + 15);

    sim::SandboxOptions quick;
    quick.timeoutSeconds = 0.5;
    auto start = std::chrono::steady_clock::now();
    // The background sleep inherits the output as well. A runner that killed only the shell and
    // then waited for the output to close would need the full 30 seconds, which the bound of 10
    // seconds rules out.
    RunResult result = shell(machine, "echo started; sleep 30 & sleep 30", quick);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitCode, 128 + 9);
    // Output written before the time-out is kept.
    EXPECT_EQ(result.out, "started\n");
    EXPECT_LT(seconds, 10.0);

    // A program that cannot be started must show up as a failure and not as a time-out; the exact
    // status is left open.
    result = sim::runInMachine(machine, {"/nonexistent/program"});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_FALSE(result.timedOut);
}

TEST(SimSandbox, PassesEnvironmentAndLargeOutput) {
    Machine machine(sim::defaultMachineDesc());
    sim::SandboxOptions options;
    // The space in the value shows that it arrives as one piece.
    options.env = {{"RUDOVAD_TEST_VALUE", "a b"}};
    RunResult result = shell(machine,
                             "echo \"$RUDOVAD_TEST_VALUE\"; head -c 300000 /dev/zero | tr '\\0' x; "
                             "head -c 200000 /dev/zero | tr '\\0' y >&2",
                             options);
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.substr(0, 4), "a b\n");
    // Both streams exceed the usual 64 KiB pipe buffer on Linux, and stderr is filled while stdout
    // is still open. A runner that read stdout to its end first would hang, so both must be
    // drained together.
    EXPECT_EQ(result.out.size(), 4u + 300000u);
    EXPECT_EQ(result.err.size(), 200000u);
}

TEST(SimMachineJson, RoundTripsAndNamesWhatIsWrong) {
    MachineDesc desc = sim::defaultMachineDesc();
    desc.gpus[1].link.hasLinkLines = false;
    desc.rawListing = "0000:03:00.0 0300: 7e3a:a300\n";
    desc.gpus[1].board.firmware.timing = {1500, 0x10000, 40, 3};
    nlohmann::ordered_json json = sim::machineToJson(desc);
    MachineDesc back = sim::machineFromJson(json);
    // Descriptions are compared through their JSON form. A member lost on the way to JSON would be
    // missing from both sides unnoticed, so the checks below look at fields directly.
    EXPECT_EQ(sim::machineToJson(back), json);
    // The firmware's timing survives the demo contents the boards are given.
    const sim::FirmwareTiming& timing = back.gpus[1].board.firmware.timing;
    EXPECT_EQ(timing.completionDelayMs, 1500u);
    EXPECT_EQ(timing.writePieceBytes, 0x10000u);
    EXPECT_EQ(timing.writePiecePauseMs, 40u);
    EXPECT_EQ(timing.writeStopsAfterPieces, 3u);
    // Only the second GPU was given a timing, so the first must still have its default of 0.
    EXPECT_EQ(back.gpus[0].board.firmware.timing.writePieceBytes, 0u);
    EXPECT_EQ(json["gpus"][1]["firmwareTiming"]["completionDelayMs"], 1500);
    // The raw listing set above is what both calls return, so this shows that it survived the
    // round trip.
    EXPECT_EQ(sim::lspciListing(back), sim::lspciListing(desc));
    EXPECT_EQ(sim::lspciVerbose(back.gpus[1], 1), sim::lspciVerbose(desc.gpus[1], 1));
    EXPECT_EQ(json["gpus"][0]["region0Base"], "0xf0000000");

    // A member left out keeps its default.
    MachineDesc small = sim::machineFromJson(nlohmann::ordered_json::parse(
        R"({"gpus": [{"bdf": "0000:03:00.0", "deviceId": "a310",
                      "region0Base": "0xe0000000", "region1Base": 3758096384}]})"));
    // Addresses are read from hexadecimal strings and from plain numbers: 3758096384 is
    // 0xe0000000. Both regions have that same address here, and reading alone does not refuse it.
    ASSERT_EQ(small.gpus.size(), 1u);
    EXPECT_EQ(small.gpus[0].region1Base, 0xe0000000u);
    EXPECT_EQ(small.gpus[0].region0Size, 64u << 20);
    EXPECT_TRUE(small.hasLspci);

    // Returns the message of the refusal, or an empty string if the text was accepted. Only
    // std::invalid_argument is caught, so malformed JSON would escape as the parser's own
    // exception and fail the test.
    auto errorOf = [](const char* text) -> std::string {
        try {
            sim::machineFromJson(nlohmann::ordered_json::parse(text));
        } catch (const std::invalid_argument& error) {
            return error.what();
        }
        return "";
    };
    // An unknown member is an error and is not skipped. The message gives the path to it,
    // including the index of the GPU.
    EXPECT_NE(errorOf(R"({"gpus": [{"bdf": "0000:03:00.0", "colour": "red"}]})")
                  .find(".gpus[0].colour: no such member"),
              std::string::npos);
    EXPECT_NE(
        errorOf(R"({"gpus": [{"link": {"capWidth": "wide"}}]})").find(".gpus[0].link.capWidth"),
        std::string::npos);
    EXPECT_NE(errorOf(R"({"gpus": [{"region0Base": "0xZZ"}]})").find("region0Base"),
              std::string::npos);
    EXPECT_NE(errorOf(R"([])").find("an object is expected"), std::string::npos);
}

// Everything below a directory: relative path and content of each file.
std::map<std::string, std::string> filesBelow(const std::string& dir) {
    // Keys are relative to dir and sorted by the map, so two trees under different roots compare
    // equal whatever order the iteration takes. Directories without files leave no trace in the
    // result.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files[std::filesystem::relative(entry.path(), dir).string()] =
                readFile(entry.path().string());
        }
    }
    return files;
}

TEST(SimMachineJson, DescriptionReadBackGetsTheDefaultContents) {
    // Both machines exist at once, each with its own directory, and are compared file by file.
    Machine original(sim::defaultMachineDesc());
    Machine readBack(sim::machineFromJson(sim::machineToJson(sim::defaultMachineDesc())));
    EXPECT_EQ(filesBelow(readBack.sysDir()), filesBelow(original.sysDir()));
    EXPECT_EQ(filesBelow(readBack.dataDir()), filesBelow(original.dataDir()));
}

TEST(RudovadSim, RunsAProgramInTheDefaultMachine) {
    // rudovad-sim itself runs the sandbox, so it is started as a plain program here.
    std::string command =
        std::string(RUDOVAD_SIM_PATH) + " --log -- sh -c 'lspci -Dn | grep -c 7e3a:; exit 3' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    size_t n;
    // Reads to the end before pclose, so the program can finish writing. popen captures only
    // stdout; the 2>&1 in the command brings in the log printed on stderr.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    int status = pclose(pipe);
    // The exit status of the program inside is passed on as rudovad-sim's own.
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(out, "4\nrudovad-sim: commands run in the machine:\n  lspci -Dn\n");
}

TEST(RudovadSim, PrintsAndReadsMachineDescriptions) {
    char dir[] = "/tmp/rudovad-sim-test.XXXXXX";
    // mkdtemp replaces the X characters in place, so dir has to be a writable array.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/machine.json";
    const std::string sim = RUDOVAD_SIM_PATH;
    ASSERT_EQ(std::system((sim + " --print-machine > " + file).c_str()), 0);
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(readFile(file));
    EXPECT_EQ(json, sim::machineToJson(sim::defaultMachineDesc()));

    // Removes the second GPU, the a210, so the listing shows whether the edited file was used in
    // place of the default machine.
    json["gpus"].erase(1);
    sim::writeTextFile(file, json.dump());
    std::string listing = std::string(dir) + "/listing";
    ASSERT_EQ(std::system((sim + " --machine " + file + " -- lspci -Dn > " + listing).c_str()), 0);
    EXPECT_EQ(readFile(listing).find("7e3a:a210"), std::string::npos);
    EXPECT_NE(readFile(listing).find("7e3a:a300"), std::string::npos);

    sim::writeTextFile(file, "{\"gpus\": 1}");
    // 125 marks a failure of rudovad-sim itself, as opposed to a status from the program it runs.
    // The three cases are a description of the wrong type, an unknown option and a missing
    // command.
    EXPECT_EQ(
        WEXITSTATUS(std::system((sim + " --machine " + file + " -- true 2>/dev/null").c_str())),
        125);
    EXPECT_EQ(WEXITSTATUS(std::system((sim + " --bogus true 2>/dev/null").c_str())), 125);
    EXPECT_EQ(WEXITSTATUS(std::system((sim + " 2>/dev/null").c_str())), 125);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rudovad::test
