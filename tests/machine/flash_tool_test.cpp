// rudovad-flash end to end: the tool runs inside a simulated machine whose boards' firmware
// serves the mailbox from this process, and works on files in the machine's directory.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "board/firmware_image.h"
#include "flash_tool_run.h"
#include "host_support.h"
#include "sim/board_contents.h"
#include "sim/firmware.h"
#include "terminal_run.h"

namespace rudovad::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kA300 = "0000:03:00.0";  // the demo machine's first board, model row 0
// The hw-info block is 8192 (0x2000) bytes long, so it ends at 0x80000, exactly where the option
// ROM region starts. The numbers must agree with the layout the simulated board uses, because the
// tests read the flash directly at these offsets.
constexpr uint32_t kHwInfoFlash = 0x7E000;

// Base for tests that need files and a board description but no answering firmware. GoogleTest
// builds a new fixture object for each test, so files and board contents do not carry over from
// one test to the next. A mailbox request made here would find nobody to serve it; the one board
// value read under this fixture goes through --window for that reason.
class FlashTool : public ::testing::Test {
  protected:
    sim::Machine machine{sim::defaultMachineDesc()};
    std::string file(const std::string& name) { return machine.root() + "/" + name; }
};

// Adds firmware that serves the mailbox, so reads, writes and erases of the flash can complete.
// Tests compare the tool's own claims with what firmware.readFlash returns, and use requestsServed
// to prove that a refusal came before the board was asked for anything.
class FlashToolOnBoard : public FlashTool {
  protected:
    // Built from machine, which the base class holds: bases are constructed first and destroyed
    // last, so the machine outlives the firmware working on it. Moving machine into this class
    // below firmware would break that order.
    sim::Firmware firmware{machine};
};

// Follows one write through its three steps and checks each from the outside: the backup file
// against the flash as it was, the flash against the block given, and the printed outcome against
// both.
TEST_F(FlashToolOnBoard, WriteBacksUpWritesAndVerifies) {
    const Bytes before = firmware.readFlash(0, kHwInfoFlash, 8192);
    // Model row 0 and the same address as the board, with the serial number as the single changed
    // item. The model check therefore accepts the block, and the final get can recognise the new
    // value.
    const Bytes block = sim::buildBoardInfoBlock(
        BoardRegion::HwInfoBlock, sim::withItem(sim::defaultHardwareItems(0, kA300), "HW_SN",
                                                sim::textValue("QA3SERVICED01")));
    writeBytes(file("new-hw.bin"), block);
    // --yes is needed because the run has no terminal to ask on. The 5 given to --retries is the
    // limit that the progress text below shows as "at most 5 s".
    sim::RunResult run =
        flashTool(machine, {"write", "--region", "hw-info", file("new-hw.bin"), "--backup",
                            file("backup.bin"), "--bdf", kA300, "--retries", "5", "--yes"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readBytes(file("backup.bin")), before);
    EXPECT_EQ(firmware.readFlash(0, kHwInfoFlash, 8192), block);
    EXPECT_NE(run.out.find("verified: hw-info matches the 8192 bytes written"), std::string::npos)
        << run.out;
    // Backup read twice, write, read back.
    EXPECT_EQ(firmware.requestsServed(0), 4u);
    // Off a terminal the progress is plain lines: the steps, what was posted, the outcome.
    EXPECT_NE(run.err.find("[2/3] writing hw-info: 8192 bytes posted, waiting for the firmware "
                           "(at most 5 s)\n[2/3] writing hw-info: done\n"),
              std::string::npos)
        << run.err;
    // A carriage return is what redraws a line in place on a terminal. In captured output it would
    // leave overlapping fragments, so none may appear.
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;

    // The board now shows the value.
    run = flashTool(machine, {"get", "HW_SN", "--window", "--bdf", kA300});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Each character is two hex digits: 51 is Q, 41 is A, 33 is 3, and so on, 13 characters giving
    // 26 digits. The trailing text must match too, because the whole output is compared.
    EXPECT_EQ(run.out, "HW_SN = QA3SERVICED01 (hex 51413353455256494345443031)\n");
}

// Shows that a well-formed block is still refused when its model does not fit the board, and that
// the refusal costs the board nothing.
TEST_F(FlashToolOnBoard, WriteForAnotherModelIsRefused) {
    const Bytes before = firmware.readFlash(0, kHwInfoFlash, 8192);
    // Built by the same helper as an accepted block, but from model row 3 while the target board
    // is row 0. The refusal can then come from the model comparison and not from a damaged block.
    writeBytes(file("a210-hw.bin"),
               sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock,
                                        sim::defaultHardwareItems(3, "0000:83:00.0")));
    // Region 1 is hw-info given by number, and -y is the short form of --yes. With the change
    // already confirmed, a missing confirmation cannot be what stops it.
    sim::RunResult run = flashTool(machine, {"write", "--region", "1", file("a210-hw.bin"), "--bdf",
                                             kA300, "--retries", "5", "-y"});
    EXPECT_EQ(run.exitCode, 1);
    // Refused by the board check before the backup is read: nothing is asked of the firmware.
    EXPECT_EQ(lastErrorLine(run),
              "rudovad-flash: refused, nothing written (--force writes it anyway): code 23 (the "
              "blob does not belong to this board's model)");
    EXPECT_EQ(firmware.requestsServed(0), 0u);
    EXPECT_EQ(firmware.readFlash(0, kHwInfoFlash, 8192), before);
}

// Changes one entry inside the block instead of writing the whole region, then tries a value that
// does not fit. The first half leaves a short value stored, which the second half relies on.
TEST_F(FlashToolOnBoard, SetAndGetOneValue) {
    sim::RunResult run = flashTool(machine, {"set", "HW_PCB_VERSION", "GA_V1_3", "--text", "--bdf",
                                             kA300, "--retries", "5", "--yes"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The block is backed up first, and the value read back after it is stored.
    EXPECT_EQ(run.out.rfind("backup of hw-info saved to " + stateDir(machine) + "/backups/", 0), 0u)
        << run.out;
    // Pins the order as well as the words: the backup line ends with the size, then the read-back
    // is reported, and "stored" comes last, after the value has been confirmed.
    EXPECT_NE(run.out.find("(8192 bytes)\nverified: HW_PCB_VERSION reads back as stored\n"
                           "HW_PCB_VERSION stored\n"),
              std::string::npos)
        << run.out;
    run = flashTool(machine, {"get", "HW_PCB_VERSION", "--bdf", kA300, "--retries", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "HW_PCB_VERSION = GA_V1_3 (hex 47415f56315f33)\n");
    // Without --window the value is read through the firmware, which takes a step with progress.
    // That progress goes to standard error, so standard output holds just the value, as the exact
    // comparison above requires.
    EXPECT_NE(run.err.find("reading HW_PCB_VERSION: done\n"), std::string::npos) << run.err;

    // Longer than the stored entry: not stored, and the block stays as it was.
    const Bytes before = firmware.readFlash(0, kHwInfoFlash, 8192);
    // GA_V1_3_REWORKED has 16 characters against the 7 of the GA_V1_3 stored just before. The
    // snapshot above is taken after that first store, so it includes GA_V1_3.
    run = flashTool(machine, {"set", "HW_PCB_VERSION", "GA_V1_3_REWORKED", "--text", "--bdf", kA300,
                              "--retries", "5", "--yes"});
    EXPECT_EQ(run.exitCode, 1);
    // The last line is compared because the progress of the earlier steps is on standard error
    // too.
    EXPECT_EQ(lastErrorLine(run),
              "rudovad-flash: storing HW_PCB_VERSION failed: code 1 (the entry was not stored or "
              "not found)");
    EXPECT_EQ(firmware.readFlash(0, kHwInfoFlash, 8192), before);
}

// Separates two kinds of refusal: a bad option value is a usage error with status 2, while a
// command text that is too long is a failed operation with status 1.
TEST_F(FlashToolOnBoard, ConsoleArgumentsOutOfRange) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        int exitCode;
    };
    const std::string capacityMessage =
        "rudovad-flash: --capacity takes a number of bytes from 1 to 16777216 (see --help)";
    // The capacity limit is 16 MiB, 16777216 bytes. The cases take the value just below the lower
    // end (0), the one just above the upper end (16777217), the largest 32-bit number, and a word
    // that is no number. The last case sends 1100 characters against a limit of 1023.
    const Case cases[] = {
        {{"--capacity", "0"}, capacityMessage, 2},
        {{"--capacity", "4294967295"}, capacityMessage, 2},
        {{"--capacity", "16777217"}, capacityMessage, 2},
        {{"--capacity", "lots"}, capacityMessage, 2},
        {{std::string(1100, 'x')},
         "rudovad-flash: console command failed: code 1 (the command is longer than 1023 "
         "characters)",
         1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"console", "--bdf", kA300};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        sim::RunResult run = flashTool(machine, arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.message;
        // The whole of standard error is compared, so a second line, such as a usage text, would
        // fail the case.
        EXPECT_EQ(run.err, c.message + "\n");
    }
    // Checked once after the loop, since the cases share one firmware: a command that had got
    // through in an earlier case would still be recorded unless a later one replaced it.
    EXPECT_EQ(firmware.lastCommand(0), "");
}

TEST_F(FlashToolOnBoard, ReadAndEraseRegions) {
    // An image region comes back whole, erased bytes after the image included.
    sim::RunResult run = flashTool(machine, {"read", "--region", "option-rom", file("rom.bin"),
                                             "--bdf", kA300, "--retries", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes rom = readBytes(file("rom.bin"));
    // The region starts at 0x80000 and is 0x80000 bytes long, so it runs to the end of the 1 MiB
    // flash. The 524288 in the message below is that length in decimal.
    EXPECT_EQ(rom, firmware.readFlash(0, 0x80000, 0x80000));
    EXPECT_EQ(run.out, "option-rom: 524288 bytes written to " + file("rom.bin") + "\n");
    // The image in it carries the version.
    uint32_t imageLength = findImageLength(rom.data(), static_cast<uint32_t>(rom.size()));
    // Guards the slice that follows: a length of 0 would mean no image was found, and the version
    // command would then be tried on an empty file.
    ASSERT_GT(imageLength, 0u);
    // The region read has erased bytes behind the image, so the file is cut to the image's own
    // length before its version is asked for.
    writeBytes(file("rom-image.bin"), Bytes(rom.begin(), rom.begin() + imageLength));
    run = flashTool(machine, {"version", file("rom-image.bin")});
    EXPECT_EQ(run.out, "1.1.3\n") << run.err;

    const Bytes before = firmware.readFlash(0, 0x7B000, 8192);
    run = flashTool(machine, {"erase", "--region", "cu-info", "--backup", file("cu.bak"), "--bdf",
                              kA300, "--retries", "5", "--yes"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readBytes(file("cu.bak")), before);
    // Erased flash reads as 0xFF in every byte, not as zero, so this is the content that proves
    // the erase.
    EXPECT_EQ(firmware.readFlash(0, 0x7B000, 8192), Bytes(8192, 0xFF));
    // Ties the command to the right place: the last thing asked of the firmware concerned cu-info
    // at 0x7B000, not a neighbouring region.
    EXPECT_EQ(firmware.lastRequest(0).flashOffset, 0x7B000u);
}

// Following the log shows each line once: the boot lines, then what the firmware adds.
TEST_F(FlashToolOnBoard, LogFollowsWithTheCursor) {
    // Starts from the board's described behaviour and changes the log interval alone. A newly made
    // FirmwareBehaviour would replace the other settings as well.
    sim::FirmwareBehaviour behaviour = machine.desc().gpus[0].board.firmware;
    behaviour.logIntervalMs = 150;
    firmware.setBehaviour(0, behaviour);
    // The firmware adds a line every 150 ms while the tool looks every 300 ms, so one look can
    // bring more than one new line. --count bounds the following; without a bound the command
    // would not end by itself.
    sim::RunResult run = flashTool(
        machine, {"log", "--follow", "--count", "4", "--interval", "300", "--bdf", kA300});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines = linesOf(run.out);
    // Four boot lines, at indexes 0 to 3, and at least two ticks. With fewer, the loop below would
    // have too little to show that lines neither repeat nor go missing.
    ASSERT_GE(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[0], "qorv-mcu boot, firmware mcufw_v2.4.1");
    EXPECT_EQ(lines[3], "board ready");
    // Index 4 must be "tick 0", index 5 "tick 1", and so on. A line shown twice shifts the numbers
    // by one, and a line skipped leaves a gap, so this one comparison catches both.
    for (size_t i = 4; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], "tick " + std::to_string(i - 4)) << run.out;
    }
}

TEST_F(FlashToolOnBoard, UnknownBoardIsExitFourAndOneLine) {
    // The address is given without its domain, and the message shows it completed to 0000:ff:00.0.
    // The address is well formed, so the failure is that no such device exists, which has its own
    // status 4 and not the usage status 2.
    sim::RunResult run = flashTool(machine, {"info", "--bdf", "ff:00.0"});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.err, "rudovad-flash: board 0000:ff:00.0: code 3 (no device has this BDF)\n");
    // Indexes start at 0 and the machine has two GPUs, so 2 is the first index past the end.
    run = flashTool(machine, {"info", "-i", "2"});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.err, "rudovad-flash: no GPU with index 2 (found 2)\n");
}

// The upper half of the 1 MiB flash: 0x80000 plus the region's 0x80000 bytes is 0x100000.
constexpr uint32_t kOptionRomFlash = 0x80000;
// 8192 bytes from here end at 0x7D000, below the hw-info block at 0x7E000. Erasing one block must
// therefore leave the other as it was.
constexpr uint32_t kCuInfoFlash = 0x7B000;

// A mistake on the command line is exit 2 and touches nothing: the typo of the report (erase
// with --backpu erased the region and saved no backup), and its kin.
TEST_F(FlashToolOnBoard, MistakesAreRefusedAndTouchNothing) {
    const Bytes before = firmware.readFlash(0, kOptionRomFlash, 0x80000);
    // Each entry is added to an erase that is otherwise complete and already confirmed, so the
    // mistake is the one thing that can stop it. The bare --backup is not the last word on the
    // command line, because flashTool adds --state-dir and its path after it.
    const std::vector<std::string> cases[] = {
        {"--backpu", file("saved.bin")},
        {"--backup"},   // no value
        {"--yes=1"},    // a flag with a value
        {"--follow"},   // an option of another command
        {"extra.bin"},  // an argument erase does not take
        {"--backup", file("saved.bin"), "--region", "option-rom"},  // given twice
        {"--bdf", kA300},                                           // given twice
    };
    for (const auto& extra : cases) {
        std::vector<std::string> arguments = {"erase",      "--bdf",     kA300, "--region",
                                              "option-rom", "--retries", "5",   "--yes"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        sim::RunResult run = flashTool(machine, arguments);
        EXPECT_EQ(run.exitCode, 2) << extra.front();
        // One line exactly: the message must name the mistake without a page of help around it.
        EXPECT_EQ(linesOf(run.err).size(), 1u) << extra.front() << run.err;
        EXPECT_EQ(run.out, "") << extra.front();
    }
    // The counter runs over all the cases, so a single erase or backup read in one of them would
    // show here.
    EXPECT_EQ(firmware.requestsServed(0), 0u);
    EXPECT_EQ(firmware.readFlash(0, kOptionRomFlash, 0x80000), before);
    // Two of the cases name saved.bin, the misspelt option and the doubled one. Neither may leave
    // it behind, not even empty.
    EXPECT_FALSE(std::filesystem::exists(file("saved.bin")));
}

// --opt=value, short options and the short address form name the same things.
TEST_F(FlashToolOnBoard, OptionValueFormsAndBoardNames) {
    sim::RunResult run = flashTool(machine, {"erase", "--bdf=03:00.0", "--region=cu-info",
                                             "--backup=" + file("cu.bak"), "--retries=5", "-y"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(firmware.readFlash(0, kCuInfoFlash, 8192), Bytes(8192, 0xFF));
    EXPECT_EQ(readBytes(file("cu.bak")).size(), 8192u);

    // Four spellings of the second GPU: its index, the address without its domain after an equals
    // sign, the full address, and a short option with the address attached to it.
    const std::vector<std::string> names[] = {
        {"-i", "1"}, {"--id=83:00.0"}, {"--bdf", "0000:83:00.0"}, {"-i0000:83:00.0"}};
    std::string first;
    for (const auto& name : names) {
        std::vector<std::string> arguments = {"info", "--json"};
        arguments.insert(arguments.end(), name.begin(), name.end());
        run = flashTool(machine, arguments);
        ASSERT_EQ(run.exitCode, 0) << name.back() << run.err;
        // Whatever spelling was given, the tool reports the full address with its domain, so
        // scripts can compare it.
        EXPECT_EQ(Json::parse(run.out).at("bdf"), "0000:83:00.0") << name.back();
    }
}

// Off a terminal a change needs --yes; --dry-run says what and where and changes nothing.
TEST_F(FlashToolOnBoard, ChangesNeedYesOffATerminal) {
    const Bytes before = firmware.readFlash(0, kCuInfoFlash, 8192);
    writeBytes(file("hw.bin"), sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock,
                                                        sim::defaultHardwareItems(0, kA300)));
    // None of the three carries --yes. That is the one thing missing, so the refusal in the first
    // run of each cannot be put down to anything else.
    const std::vector<std::string> changes[] = {
        {"erase", "--region", "cu-info"},
        {"write", "--region", "hw-info", file("hw.bin")},
        {"set", "HW_PCB_VERSION", "GA_V1_3", "--text"},
    };
    // Each change runs twice with the same words. The first run ends with the usage status because
    // there is no terminal to ask on; the second adds --dry-run and succeeds without --yes, since
    // it changes nothing that would need confirming.
    for (const auto& change : changes) {
        std::vector<std::string> arguments = change;
        arguments.insert(arguments.end(), {"--bdf", kA300, "--retries", "5"});
        sim::RunResult run = flashTool(machine, arguments);
        EXPECT_EQ(run.exitCode, 2) << change.front();
        EXPECT_NE(run.err.find("confirm with --yes"), std::string::npos) << run.err;

        arguments.push_back("--dry-run");
        run = flashTool(machine, arguments);
        EXPECT_EQ(run.exitCode, 0) << change.front() << run.err;
        EXPECT_EQ(run.out.rfind("dry run, nothing changed: would ", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("on 0000:03:00.0"), std::string::npos) << run.out;
    }
    sim::RunResult run =
        flashTool(machine, {"erase", "--region", "cu-info", "--bdf", kA300, "--dry-run"});
    // Compares the full sentence: region name and number, size, flash offset, board, effect and
    // where the backup would go. 0x2000 is 8192 bytes. The backup is described by folder, not by
    // file name.
    EXPECT_EQ(run.out,
              "dry run, nothing changed: would erase cu-info (region 0, 0x2000 bytes at flash "
              "offset 0x7b000) on 0000:03:00.0 (every byte set to 0xff), after saving it to a "
              "new file in " +
                  stateDir(machine) + "/backups\n");
    // Covers all seven runs: neither the refusals nor the dry runs may ask the firmware for
    // anything, not even the read for a backup.
    EXPECT_EQ(firmware.requestsServed(0), 0u);
    EXPECT_EQ(firmware.readFlash(0, kCuInfoFlash, 8192), before);
}

// A backup never replaces a file without --force and never follows a symbolic link.
TEST_F(FlashToolOnBoard, BackupTargetThatExistsOrIsALinkIsRefused) {
    const Bytes before = firmware.readFlash(0, kCuInfoFlash, 8192);
    std::ofstream(file("old.bak")) << "keep";
    std::ofstream(file("victim")) << "keep";
    // The link leads to a file with known content. If the tool opened the link and wrote through
    // it, the text of victim would change.
    std::filesystem::create_symlink(file("victim"), file("link.bak"));
    struct Case {
        std::string backup;
        bool force;
    };
    // The fourth combination, a regular file with --force, is the permitted one and is tried after
    // the loop. --force therefore lifts the rule about existing files but not the one about links.
    const Case cases[] = {{"old.bak", false}, {"link.bak", false}, {"link.bak", true}};
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"erase", "--region", "cu-info",  "--bdf",
                                              kA300,   "--yes",    "--backup", file(c.backup)};
        if (c.force) {
            arguments.push_back("--force");
        }
        sim::RunResult run = flashTool(machine, arguments);
        EXPECT_EQ(run.exitCode, 1) << c.backup;
        EXPECT_EQ(run.err.rfind("rudovad-flash: backup refused, nothing done: ", 0), 0u) << run.err;
        EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
    }
    // The target of the backup is judged before the region is read, so a bad target costs no
    // mailbox request and the erase is never begun.
    EXPECT_EQ(firmware.requestsServed(0), 0u);
    EXPECT_EQ(firmware.readFlash(0, kCuInfoFlash, 8192), before);
    EXPECT_EQ(readFile(file("old.bak")), "keep");
    EXPECT_EQ(readFile(file("victim")), "keep");

    // --force replaces a regular file, with the region's bytes, and leaves no temporary file.
    sim::RunResult run = flashTool(machine, {"erase", "--region", "cu-info", "--bdf", kA300,
                                             "--yes", "--backup", file("old.bak"), "--force"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readBytes(file("old.bak")), before);
    // old.bak lies directly in the machine's root, and a temporary file made beside its target
    // would be left there, so looking through this one folder without its subfolders is enough.
    for (const auto& entry : std::filesystem::directory_iterator(machine.root())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST_F(FlashToolOnBoard, VerifyFindsAOneByteDifference) {
    sim::RunResult run = flashTool(
        machine, {"read", "--region", "hw-info", file("hw.bin"), "--bdf", kA300, "--retries", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // No change is confirmed or backed up here, since verify just reads and compares. The board is
    // named by index this time, while the output still gives its address.
    run = flashTool(machine, {"verify", "--region", "hw-info", file("hw.bin"), "-i", "0"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "hw-info on 0000:03:00.0 matches " + file("hw.bin") + " (8192 bytes)\n");

    Bytes changed = readBytes(file("hw.bin"));
    const uint8_t original = changed[0x1234];
    // Flipping one bit with exclusive-or makes the byte differ whatever it was; writing a fixed
    // value could happen to match the old one. The offset 0x1234, 4660, lies inside the 8192
    // bytes.
    changed[0x1234] ^= 0x40;
    writeBytes(file("hw.bin"), changed);
    run = flashTool(machine, {"verify", "--region", "hw-info", file("hw.bin"), "-i", "0"});
    EXPECT_EQ(run.exitCode, 1);
    char expected[64];
    // The file was changed and not the board, so the untouched byte is the board's side of the
    // message. The %x format prints no leading zero, so 0x05 would be expected as 0x5. The longest
    // text, with two digits on both sides, has 23 characters and fits the buffer.
    std::snprintf(expected, sizeof expected, "(board 0x%x, file 0x%x)", original,
                  static_cast<uint8_t>(original ^ 0x40));
    EXPECT_NE(run.out.find("1 byte differ, the first at offset 0x1234 " + std::string(expected)),
              std::string::npos)
        << run.out;
}

// Without /dev/mem rights every board command says so in one line and exits 3, instead of
// reading zeros.
TEST_F(FlashToolOnBoard, NoRightsIsExitThreeAndOneLine) {
    // Covers register reads, window reads, reads through the firmware and a change. They must
    // agree on one message, so the check for rights has to come before the work that is particular
    // to each command.
    const std::vector<std::string> commands[] = {
        {"info"},
        {"info", "--json"},
        {"get", "HW_SN", "--window"},
        {"read", "--region", "hw-info", file("out.bin")},
        {"erase", "--region", "cu-info", "--yes"},
        {"register", "0x9c"},
    };
    // Memory that can be opened for reading alone is treated like memory that is missing, because
    // board operations need to write as well. The two modes with six commands make twelve runs.
    for (sim::MemAccess mem : {sim::MemAccess::ReadOnly, sim::MemAccess::Absent}) {
        sim::SandboxOptions options;
        options.mem = mem;
        for (const auto& command : commands) {
            std::vector<std::string> arguments = command;
            arguments.insert(arguments.end(), {"--bdf", kA300});
            sim::RunResult run = flashTool(machine, arguments, options);
            EXPECT_EQ(run.exitCode, 3) << command.front();
            EXPECT_EQ(run.out, "") << command.front();
            ASSERT_EQ(linesOf(run.err).size(), 1u) << command.front() << run.err;
            EXPECT_EQ(run.err.rfind("rudovad-flash: board operations need /dev/mem opened for "
                                    "reading and writing",
                                    0),
                      0u)
                << run.err;
        }
    }
    // The read command was given this output path in both modes. It must not create the file
    // before it knows that it can reach the board.
    EXPECT_FALSE(std::filesystem::exists(file("out.bin")));
}

// --json prints one JSON document per line and nothing else on stdout.
TEST_F(FlashToolOnBoard, JsonOutputIsValidAndAlone) {
    writeBytes(file("hw.bin"), sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock,
                                                        sim::defaultHardwareItems(0, kA300)));
    struct Case {
        std::vector<std::string> arguments;
        std::string member;  // one member each must hold
    };
    // The first three and the last need a board, while check and version work on the file alone.
    // HW_SN is asked for twice because the two ways to it, the window and the firmware, each have
    // to give JSON.
    const Case cases[] = {
        {{"info", "-i", "0"}, "interface_version"},
        {{"get", "HW_SN", "--window", "-i", "0"}, "hex"},
        {{"get", "HW_SN", "-i", "0", "--retries", "5"}, "text"},
        {{"check", file("hw.bin")}, "valid"},
        {{"version", file("hw.bin")}, "version"},
        {{"log", "-i", "0"}, "text"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("--json");
        sim::RunResult run = flashTool(machine, arguments);
        ASSERT_EQ(run.exitCode, 0) << c.arguments.front() << run.err;
        const std::vector<std::string> lines = linesOf(run.out);
        // The log holds several lines of text, yet its JSON must fit on one: line ends inside a
        // value are escaped and not printed.
        ASSERT_EQ(lines.size(), 1u) << run.out;
        // With exceptions switched off the parser returns a discarded value on bad input, which is
        // not an object. The next check then fails with the output shown, instead of an exception
        // ending the test.
        const Json document = Json::parse(lines[0], nullptr, false);
        ASSERT_TRUE(document.is_object()) << run.out;
        EXPECT_TRUE(document.contains(c.member)) << run.out;
    }
    sim::RunResult run = flashTool(machine, {"get", "HW_SN", "--window", "-i", "0", "--json"});
    EXPECT_EQ(Json::parse(run.out).at("text"), "QA32403000003000") << run.out;
    // A blob that is not valid: the JSON says why, and the status is 1.
    writeBytes(file("junk.bin"), Bytes(100, 0x11));
    run = flashTool(machine, {"check", file("junk.bin"), "--json"});
    // The verdict is on standard output as JSON and in the status as well, so a script can use
    // either.
    EXPECT_EQ(run.exitCode, 1);
    const Json junk = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(junk.is_object()) << run.out;
    EXPECT_EQ(junk.at("valid"), false);
    EXPECT_EQ(junk.at("code"), 7);
}

// On a terminal: the question is asked, and the progress line is redrawn in place within the
// terminal's width, counts the firmware's polls as waiting, and is cleared at the end.
TEST_F(FlashToolOnBoard, OnATerminalAsksAndDrawsProgress) {
    const Bytes before = firmware.readFlash(0, kCuInfoFlash, 8192);
    // Without a backup: two steps, the erase and its read-back.
    const std::vector<std::string> erase = {
        RUDOVAD_FLASH_PATH, "erase", "--region",    "cu-info",         "--bdf",      kA300,
        "--retries",        "5",     "--state-dir", stateDir(machine), "--no-backup"};
    // A terminal 60 columns wide, with the answer given as input. The same arguments are used
    // again below with "y", so the answer is the sole difference between the refused and the
    // accepted run.
    test::TerminalRun run = test::runOnTerminal(machine, erase, 60, "n\n");
    // Saying no is status 1, unlike the status 2 of a change that could not ask at all because it
    // had no terminal.
    EXPECT_EQ(run.exitCode, 1) << run.screen;
    EXPECT_NE(run.screen.find("erase cu-info (region 0, 0x2000 bytes at flash offset 0x7b000) on "
                              "0000:03:00.0 (every byte set to 0xff), without a backup? [y/N] "),
              std::string::npos)
        << run.screen;
    EXPECT_NE(run.screen.find("not confirmed, nothing changed"), std::string::npos);
    EXPECT_EQ(firmware.readFlash(0, kCuInfoFlash, 8192), before);

    // Slow enough for the waiting to show.
    sim::FirmwareBehaviour slow = machine.desc().gpus[0].board.firmware;
    // The delay of 2.5 seconds is long enough for the count of polls to reach 2, which the drawing
    // checked below contains.
    slow.timing.completionDelayMs = 2500;
    firmware.setBehaviour(0, slow);
    run = test::runOnTerminal(machine, erase, 60, "y\n");
    ASSERT_EQ(run.exitCode, 0) << run.screen;
    EXPECT_EQ(firmware.readFlash(0, kCuInfoFlash, 8192), Bytes(8192, 0xFF));
    // The text searched for is six characters long, so skipping six from its start leaves what
    // came after the question.
    const size_t asked = run.screen.find("[y/N] ");
    ASSERT_NE(asked, std::string::npos) << run.screen;
    // The answer was typed ahead, so its echo came before the question.
    std::string progress = run.screen.substr(asked + 6);
    // A terminal turns each line feed into carriage return and line feed. Those returns are
    // removed first, so that each one left marks a redrawing and the text can be split at them.
    for (size_t at = progress.find("\r\n"); at != std::string::npos; at = progress.find("\r\n")) {
        progress.erase(at, 1);  // the terminal's line ends, not the tool's redrawing
    }
    // Cut to 59 columns, the count stays in view.
    EXPECT_NE(progress.find("\r[1/2] erasing cu-info: waiting for the firmware, 2 of at mo\r"),
              std::string::npos)
        << progress;
    // Every drawing of the line stays inside the width; the last one is blanks, then the outcome.
    std::vector<std::string> drawings;
    // Cuts the text at each carriage return, so one entry is what was drawn between two returns to
    // the left edge. The remainder after the last return is added behind the loop, as no further
    // return ends it.
    size_t start = 0;
    for (size_t at = progress.find('\r'); at != std::string::npos;
         at = progress.find('\r', start)) {
        drawings.push_back(progress.substr(start, at - start));
        start = at + 1;
    }
    drawings.push_back(progress.substr(start));
    ASSERT_GE(drawings.size(), 4u) << progress;
    // The first entry is what preceded the first return, and the last is the final outcome with
    // its line end, so neither is a redrawing to measure. The lower bound of four entries above
    // makes sure that the loop has something to look at.
    for (size_t i = 1; i + 1 < drawings.size(); ++i) {
        // At most 59 characters in 60 columns. A line that reached into the next row could not be
        // redrawn, since a carriage return goes back to the start of the current row alone.
        EXPECT_LT(drawings[i].size(), 60u) << drawings[i];
    }
    // Each step's line is cleared (blanks), then its outcome follows.
    auto outcome = std::find_if(drawings.begin(), drawings.end(), [](const std::string& drawing) {
        return drawing.rfind("[1/2] erasing cu-info: done\n", 0) == 0;
    });
    ASSERT_NE(outcome, drawings.end()) << progress;
    // The entry before the outcome must be blanks. Without that clearing, the short "done" line
    // would leave the tail of the longer waiting line visible behind it.
    EXPECT_EQ((outcome - 1)->find_first_not_of(' '), std::string::npos) << "[" << *(outcome - 1);
    const std::string& clearing = drawings[drawings.size() - 2];
    EXPECT_EQ(clearing.find_first_not_of(' '), std::string::npos) << "[" << clearing << "]";
    // The last step's outcome must also start at the left edge, directly after its own clearing.
    EXPECT_EQ(drawings.back().rfind("[2/2] verifying cu-info: matches\n", 0), 0u)
        << drawings.back();
}

// Board text reaches the terminal with its control characters escaped.
// A region named on the command line is parsed once: a number past the last region, or a
// name no region has, is a usage error before any file or board is touched.
TEST_F(FlashTool, RegionOutsideTheEnumerationIsAUsageError) {
    writeBytes(file("blob.bin"), Bytes(8192, 0x00));
    // Region numbers end at 6, so 7 is the first one past them. 0x100000000 is 2 to the power of
    // 32 and would become 0, an existing region, if it were cut to 32 bits. "hw-inf" shows that a
    // shortened name is not completed, and "-1" has to be taken as the region's value and not as
    // another option.
    const std::vector<std::string> cases[] = {
        {"check", file("blob.bin"), "--region", "7"},
        {"check", file("blob.bin"), "--region", "0x100000000"},
        {"to-json", file("blob.bin"), "--region", "hw-inf"},
        {"read", "--region", "-1", file("out.bin"), "--bdf", kA300},
    };
    for (const auto& arguments : cases) {
        sim::RunResult run = flashTool(machine, arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments[3];
        EXPECT_NE(run.err.find("unknown region"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << arguments[3];
    }
    EXPECT_FALSE(std::filesystem::exists(file("out.bin")));
    // The numbers of the regions still name them.
    sim::RunResult run = flashTool(machine, {"check", file("blob.bin"), "--region", "6"});
    // The same file of zeros passes as region 6, so the errors above came from the region given
    // and not from the file's content.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("extended-head"), std::string::npos) << run.out;
}

// The value comes from the board and could steer the terminal that shows it: ESC followed by [2J
// clears the screen, and 07 rings the bell.
TEST_F(FlashTool, BoardTextIsEscaped) {
    sim::MachineDesc desc = sim::defaultMachineDesc();
    desc.gpus[0].board.boardInfoBlock1 = sim::buildBoardInfoBlock(
        BoardRegion::HwInfoBlock, sim::withItem(sim::defaultHardwareItems(0, kA300), "HW_MEM_CHIP",
                                                sim::textValue("K4\x1b[2J\x07")));
    // A second machine, because the fixture's own was built before the description was changed. It
    // has no firmware, which is enough here since --window reads the value without the mailbox.
    sim::Machine hostile(desc);
    sim::RunResult run = sim::runInMachine(
        hostile, {RUDOVAD_FLASH_PATH, "get", "HW_MEM_CHIP", "--window", "--bdf", kA300});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Each control byte is printed as four visible characters, such as \x1b. The hex form beside
    // it keeps the exact seven bytes: 4b 34 1b 5b 32 4a 07.
    EXPECT_EQ(run.out, "HW_MEM_CHIP = K4\\x1b[2J\\x07 (hex 4b341b5b324a07)\n");
}

// Goes from block to JSON to block to JSON again. Comparing the two JSON texts shows which entry
// went wrong if one did; comparing the blocks at the end is the stricter test.
TEST_F(FlashTool, BlockJsonRoundTrip) {
    const Bytes block =
        sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock, sim::defaultHardwareItems(0, kA300));
    writeBytes(file("hw.bin"), block);
    sim::RunResult first = flashTool(machine, {"to-json", file("hw.bin")});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the next command reads the file.
    std::ofstream(file("hw.json")) << first.out;
    sim::RunResult import = flashTool(machine, {"from-json", file("hw.json"), file("again.bin")});
    ASSERT_EQ(import.exitCode, 0) << import.err;
    sim::RunResult second = flashTool(machine, {"to-json", file("again.bin")});
    ASSERT_EQ(second.exitCode, 0) << second.err;

    Json original = Json::parse(first.out);
    Json again = Json::parse(second.out);
    ASSERT_TRUE(original.is_array());
    ASSERT_EQ(original.size(), 19u);  // "DATA_LENGTH" and the 18 items
    // Has to hold before the loop, which uses one index for both arrays.
    ASSERT_EQ(again.size(), original.size());
    for (size_t i = 0; i < original.size(); ++i) {
        for (const char* member : {"key", "type", "value", "len"}) {
            EXPECT_EQ(again[i][member], original[i][member]) << i << " " << member;
        }
    }
    // Index 0 is DATA_LENGTH, so the first real item is at index 1.
    EXPECT_EQ(original[1]["key"], "GPU_TYPE");
    EXPECT_EQ(original[1]["value"], "00");
    // Same entries in the same order: the block is the same byte for byte.
    EXPECT_EQ(readBytes(file("again.bin")), block);
}

TEST_F(FlashTool, JsonThatCannotBeImportedIsAOneLineMessage) {
    struct Case {
        const char* what;
        std::string json;
        const char* start;  // of the single error line
    };
    // Two kinds of failure with different messages. Text that is not strict JSON, or whose members
    // are missing or of the wrong type, cannot be imported at all. Well-formed entries with
    // unusable content fail later with a code. Each case has one defect: "4142" really is 2 bytes,
    // so just the quotes around the length are wrong, and 512 digits really are 256 bytes, so just
    // the size is.
    const Case cases[] = {
        {"not JSON", "[{\"key\": ", "rudovad-flash: the JSON cannot be imported: "},
        {"comment", "[] // none", "rudovad-flash: the JSON cannot be imported: "},
        {"len as text", R"([{"key":"HW_SN","type":0,"len":"2","value":"4142"}])",
         "rudovad-flash: the JSON cannot be imported: "},
        {"member missing", R"([{"key":"HW_SN","type":0,"len":2}])",
         "rudovad-flash: the JSON cannot be imported: "},
        {"value not hexadecimal", R"([{"key":"HW_SN","type":0,"len":1,"value":"0G"}])",
         "rudovad-flash: importing the entries failed: code 1 ("},
        {"len 256",
         R"([{"key":"HW_SN","type":0,"len":256,"value":")" + std::string(512, 'a') + "\"}]",
         "rudovad-flash: importing the entries failed: code 1 ("},
    };
    for (const Case& c : cases) {
        std::ofstream(file("bad.json")) << c.json;
        sim::RunResult run = flashTool(machine, {"from-json", file("bad.json"), file("out.bin")});
        EXPECT_EQ(run.exitCode, 1) << c.what;
        std::vector<std::string> lines = linesOf(run.err);
        ASSERT_EQ(lines.size(), 1u) << c.what << ": " << run.err;
        EXPECT_EQ(lines[0].rfind(c.start, 0), 0u) << c.what << ": " << lines[0];
        // The same output name serves every case, so a file left by an earlier one would fail here
        // too.
        EXPECT_FALSE(std::filesystem::exists(file("out.bin"))) << c.what;
    }
}

// Keys are board data too: the JSON shown is plain ASCII, with every other character escaped.
TEST_F(FlashTool, BlockJsonEscapesControls) {
    // C2 9B is the UTF-8 form of U+009B, a control character that terminals may treat like ESC
    // with a bracket. The literal is split because a hex escape takes in every hex digit that
    // follows, and the 2 of "2J" would otherwise become part of it.
    const Bytes block =
        sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock, {{"K\xC2\x9B"
                                                             "2J",
                                                             sim::textValue("x")},
                                                            {"T\x1b", sim::textValue("y")}});
    writeBytes(file("hw.bin"), block);
    sim::RunResult run = flashTool(machine, {"to-json", file("hw.bin")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Works whether char is signed or not: a byte above 0x7F is either negative and fails the
    // lower bound, or large and fails the upper one.
    EXPECT_TRUE(std::all_of(run.out.begin(), run.out.end(), [](char c) {
        return c == '\n' || (c >= 0x20 && c <= 0x7E);
    })) << run.out;
    EXPECT_NE(run.out.find(R"("key":"K\u009b2J")"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"("key":"T\u001b")"), std::string::npos) << run.out;
    // Parsing the escaped text must give back the original bytes, so the escaping changes how the
    // key is shown and loses nothing of it.
    Json entries = Json::parse(run.out);
    EXPECT_EQ(entries[1]["key"],
              "K\xC2\x9B"
              "2J");
}

// Puts four parts into one flash image and takes them out again. The parts are of different kinds
// and sizes, so one put at a wrong offset or cut at a wrong length does not compare equal.
TEST_F(FlashTool, AssembleThenSplitGivesBackTheParts) {
    const Bytes cu =
        sim::buildBoardInfoBlock(BoardRegion::CuInfoBlock, sim::defaultControlItems(0));
    const Bytes hw =
        sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock, sim::defaultHardwareItems(0, kA300));
    const Bytes firmwareImage = sim::controllerFirmware("T0", "2.4.1", 0x3000);
    const Bytes optionRom = sim::optionRomImage("TX", 1, 2, 7, 0x1000);
    writeBytes(file("cu.bin"), cu);
    writeBytes(file("hw.bin"), hw);
    writeBytes(file("fw.bin"), firmwareImage);
    writeBytes(file("rom.bin"), optionRom);
    sim::RunResult run = flashTool(
        machine, {"assemble", file("flash.bin"), "--cu", file("cu.bin"), "--hw", file("hw.bin"),
                  "--firmware", file("fw.bin"), "--option-rom", file("rom.bin")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Bytes image = readBytes(file("flash.bin"));
    // The image always covers the full flash, 0x100000 or 1048576 bytes, however small its parts
    // are.
    ASSERT_EQ(image.size(), 0x100000u);

    run = flashTool(machine, {"check", file("flash.bin")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // No region was named, so the kind of blob was worked out from the file itself. Using at() for
    // the lines makes missing output fail the test instead of reading past the end.
    EXPECT_EQ(linesOf(run.out).at(0), "valid flash-image blob (region 4), 1048576 bytes");
    EXPECT_TRUE(std::regex_match(linesOf(run.out).at(1), std::regex("sha256 [0-9a-f]{64}")))
        << run.out;

    std::filesystem::create_directory(file("parts"));
    run = flashTool(machine, {"split", file("flash.bin"), file("parts")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readBytes(file("parts/cu-info.bin")), cu);
    EXPECT_EQ(readBytes(file("parts/hw-info.bin")), hw);
    // The part returns exactly as it went in. Split has to find where the image ends and must not
    // hand out its whole region with the erased bytes behind it.
    EXPECT_EQ(readBytes(file("parts/firmware.bin")), firmwareImage);
    EXPECT_EQ(readBytes(file("parts/option-rom.bin")), optionRom);

    run = flashTool(machine, {"version", file("parts/option-rom.bin")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "1.2.7\n");
}

TEST_F(FlashTool, SplitNeedsAWholeImage) {
    writeBytes(file("short.bin"), Bytes(1000, 0xFF));
    std::filesystem::create_directory(file("parts"));
    sim::RunResult run = flashTool(machine, {"split", file("short.bin"), file("parts")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "rudovad-flash: splitting the image failed: code 10 (the flash image is not 1 MiB "
              "(0x100000 bytes))\n");
    // The size is judged before the first part is written, so a refused image leaves no partial
    // set of files.
    EXPECT_TRUE(std::filesystem::is_empty(file("parts")));
}

// A part that is not valid is named, and no image is written.
TEST_F(FlashTool, AssembleNamesAnInvalidPart) {
    Bytes hw =
        sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock, sim::defaultHardwareItems(0, kA300));
    hw[4200] ^= 0x01;  // a value byte: the data CRC fails
    writeBytes(file("hw.bin"), hw);
    // The other three parts are simply left out, which is allowed, so the damaged one is the
    // reason for the refusal.
    sim::RunResult run =
        flashTool(machine, {"assemble", file("flash.bin"), "--hw", file("hw.bin")});
    EXPECT_EQ(run.exitCode, 1);
    // The message uses the option's name, --hw, which tells the user which of the files given is
    // at fault.
    EXPECT_EQ(run.err,
              "rudovad-flash: --hw part is not valid: code 29 (a data CRC does not match)\n");
    EXPECT_FALSE(std::filesystem::exists(file("flash.bin")));
}

// ---- Nothing lost on the board: whole regions, backups, identity, outcomes, journal. ----

constexpr uint32_t kFirmwareFlash = 0x0;

// An image of exactly length bytes with the first model's tag.
Bytes imageOfLength(uint32_t region, uint32_t length, uint8_t seed) {
    // The tag of model row 0 matches the board at kA300, which is needed for the model check to
    // accept the image. Different seeds give the callers images that can be told apart.
    return sim::firmwareImageOfLength(region, sim::imageTagOfModel(0), length, seed);
}

std::string journalOf(const sim::Machine& machine) {
    return stateDir(machine) + "/flash-0000-03-00.0.journal";
}

// Images of accepted lengths: one filling the firmware region, and odd lengths a length search
// can miss. Each writes, verifies, reads back as the whole region and verifies again.
TEST_F(FlashToolOnBoard, ImagesOfAnyAcceptedLengthWriteReadBackAndVerify) {
    struct Case {
        const char* what;
        uint32_t region;
        uint32_t flashOffset;
        uint32_t regionSize;
        Bytes image;
    };
    // 0x60000 bytes leave no erased byte behind the image, so its end is the region's end. The odd
    // lengths end off every alignment. The cases run on one board, so the second puts a shorter
    // image where the first filled the region, and its end has to be found again.
    const Case cases[] = {
        {"firmware filling its region", 2, kFirmwareFlash, 0x60000, imageOfLength(2, 0x60000, 1)},
        {"firmware of odd length", 2, kFirmwareFlash, 0x60000, imageOfLength(2, 0x3A001, 2)},
        {"option ROM of odd length", 3, kOptionRomFlash, 0x80000, imageOfLength(3, 0x40003, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string region = std::to_string(c.region);
        writeBytes(file("image.bin"), c.image);
        // Confirms that the image made for the test is valid before the board is involved, so a
        // later failure points at writing or reading.
        ASSERT_EQ(flashTool(machine, {"check", file("image.bin"), "--region", region}).exitCode, 0);
        sim::RunResult run = flashTool(machine, {"write", "--region", region, file("image.bin"),
                                                 "--bdf", kA300, "--retries", "5", "--yes"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(
            run.out.find("verified: " + std::string(c.region == 2 ? "firmware" : "option-rom") +
                         " matches the " + std::to_string(c.image.size()) + " bytes written"),
            std::string::npos)
            << run.out;
        EXPECT_EQ(firmware.readFlash(0, c.flashOffset, static_cast<uint32_t>(c.image.size())),
                  c.image);

        run = flashTool(machine, {"read", "--region", region, file("whole.bin"), "--bdf", kA300,
                                  "--retries", "5"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Bytes whole = readBytes(file("whole.bin"));
        EXPECT_EQ(whole, firmware.readFlash(0, c.flashOffset, c.regionSize));
        EXPECT_TRUE(std::equal(c.image.begin(), c.image.end(), whole.begin()));
        // With --trim the tool stops at the image's end; the default just tested returns the
        // region's full size. For the odd firmware image that is 0x3A001 bytes instead of 0x60000.
        run = flashTool(machine, {"read", "--region", region, "--trim", file("trimmed.bin"),
                                  "--bdf", kA300, "--retries", "5"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readBytes(file("trimmed.bin")), c.image);
        // Both forms must verify: the image alone, and the whole region with what follows the
        // image in it.
        for (const char* compared : {"image.bin", "whole.bin"}) {
            run = flashTool(machine, {"verify", "--region", region, file(compared), "--bdf", kA300,
                                      "--retries", "5"});
            EXPECT_EQ(run.exitCode, 0) << compared << run.out << run.err;
        }
    }
}

// A region the library cannot make sense of is backed up whole before the erase, and restore
// puts it back byte for byte.
TEST_F(FlashToolOnBoard, EraseBacksUpForeignAndCorruptRegionsWholeAndRestoreReturnsThem) {
    Bytes foreign(0x80000);
    for (size_t i = 0; i < foreign.size(); ++i) {
        // A repeatable pattern with no image structure: the index is multiplied by a large
        // constant, shifted, and its low byte kept. Index 0 gives 0x00, index 1 gives 0xEF
        // (0x9E3779B1 shifted right by 11 is 0x13C6EF) and index 2 gives 0xDE. Being the same on
        // each run, a failure can be reproduced.
        foreign[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
    }
    Bytes corrupt = imageOfLength(2, 0x5F001, 7);
    corrupt[0x1000] ^= 0x04;  // the body CRC fails
    // Fills the region up with erased bytes, 0xFFF of them, so the content can be compared with
    // the full 0x60000 bytes of the flash.
    corrupt.resize(0x60000, 0xFF);
    struct Case {
        const char* region;
        uint32_t flashOffset;
        Bytes content;
    };
    const Case cases[] = {{"option-rom", kOptionRomFlash, foreign},
                          {"firmware", kFirmwareFlash, corrupt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        const auto size = static_cast<uint32_t>(c.content.size());
        // Puts the bytes straight into the simulated flash, past the tool, whose own checks would
        // refuse such content.
        firmware.writeFlash(0, c.flashOffset, c.content);
        sim::RunResult run = flashTool(
            machine, {"erase", "--region", c.region, "--bdf", kA300, "--retries", "5", "--yes"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("(" + std::to_string(size) + " bytes)"), std::string::npos)
            << run.out;
        // No --backup was given, so the tool chose the name itself. The path is taken from its
        // output, and then must start with the board and the region, so that backups can be told
        // apart.
        const std::string backup = backupPathIn(run.out);
        EXPECT_EQ(backup.rfind(stateDir(machine) + "/backups/0000-03-00.0-" + c.region + "-", 0),
                  0u)
            << backup;
        EXPECT_EQ(readBytes(backup), c.content);
        EXPECT_EQ(firmware.readFlash(0, c.flashOffset, size), Bytes(size, 0xFF));
        EXPECT_FALSE(std::filesystem::exists(journalOf(machine)));

        // The file is named, since a finished erase leaves no journal to take it from. --no-backup
        // skips saving the region, which is known to be erased.
        run = flashTool(machine, {"restore", "--region", c.region, backup, "--bdf", kA300,
                                  "--retries", "5", "--yes", "--no-backup"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(std::string(c.region) + " on 0000:03:00.0 restored"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(firmware.readFlash(0, c.flashOffset, size), c.content);
    }
    // A file that is not the whole region is not a backup: refused, nothing changed.
    writeBytes(file("short.bin"), Bytes(0x1000, 0));
    sim::RunResult run = flashTool(machine, {"restore", "--region", "firmware", file("short.bin"),
                                             "--bdf", kA300, "--retries", "5", "--yes"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(lastErrorLine(run).find("a backup is the whole region; nothing changed"),
              std::string::npos)
        << run.err;
    // Still the damaged image that the last case restored, which proves that the short file did
    // not overwrite even its beginning.
    EXPECT_EQ(firmware.readFlash(0, kFirmwareFlash, 0x60000), corrupt);
}

// When the backup cannot be saved the erase does not happen.
TEST_F(FlashToolOnBoard, EraseWhoseBackupCannotBeTakenLeavesTheRegion) {
    const Bytes before = firmware.readFlash(0, kOptionRomFlash, 0x80000);
    std::ofstream(file("taken.bak")) << "keep";
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string message;  // the start of the last error line
    };
    // /proc accepts no new files or folders, not even from root, so the failure does not depend on
    // who runs the test. The three cases fail at different points: writing the file, judging its
    // target, and making its folder.
    const Case cases[] = {
        {"a folder nobody can write",
         {"--backup", "/proc/option-rom.bak"},
         "rudovad-flash: backup not taken, nothing changed: cannot create a temporary file in "
         "/proc"},
        {"an existing file without --force",
         {"--backup", file("taken.bak")},
         "rudovad-flash: backup refused, nothing done: " + file("taken.bak") + " exists"},
        {"a state folder that cannot be made",
         {"--state-dir", "/proc/rudovad"},
         "rudovad-flash: backup not taken, nothing changed: cannot make the folder "
         "/proc/rudovad/backups"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"erase", "--region",  "option-rom", "--bdf",
                                              kA300,   "--retries", "5",          "--yes"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        std::vector<std::string> argv = {RUDOVAD_FLASH_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The command line is put together by hand because flashTool would always add --state-dir.
        // The last case brings its own, and giving an option twice is a usage error, which would
        // hide the failure wanted here.
        if (c.options.front() != "--state-dir") {
            argv.insert(argv.end(), {"--state-dir", stateDir(machine)});
        }
        sim::RunResult run = sim::runInMachine(machine, argv);
        EXPECT_EQ(run.exitCode, 1) << c.what;
        EXPECT_EQ(lastErrorLine(run).rfind(c.message, 0), 0u) << c.what << ": " << run.err;
        EXPECT_EQ(firmware.readFlash(0, kOptionRomFlash, 0x80000), before) << c.what;
        // A journal announces a change under way. None was begun, so one left here would wrongly
        // block the next change.
        EXPECT_FALSE(std::filesystem::exists(journalOf(machine))) << c.what;
    }
    EXPECT_EQ(readFile(file("taken.bak")), "keep");
}

// A flash image of firmware and option ROM only: assemble warns, and writing it keeps
// the board's own cu-info and hw-info, so the serial and part number stay.
TEST_F(FlashToolOnBoard, FlashImageWithErasedBoardPartsKeepsTheBoardIdentity) {
    const Bytes cuBefore = firmware.readFlash(0, kCuInfoFlash, 8192);
    const Bytes hwBefore = firmware.readFlash(0, kHwInfoFlash, 8192);
    std::map<std::string, std::string> identity;
    for (const char* key : {"HW_SN", "HW_PRODUCT_NUMBER"}) {
        sim::RunResult run = flashTool(machine, {"get", key, "--bdf", kA300, "--window", "--json"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        identity[key] = Json::parse(run.out).at("text");
        // Two empty strings would compare equal at the end and prove nothing, so the values must
        // exist beforehand.
        ASSERT_NE(identity[key], "") << key;
    }
    const Bytes firmwareImage = imageOfLength(2, 0x30001, 4);
    writeBytes(file("fw.bin"), firmwareImage);
    writeBytes(file("rom.bin"), sim::optionRomImage(sim::imageTagOfModel(0), 1, 2, 7, 0x1000));
    sim::RunResult run = flashTool(machine, {"assemble", file("fwonly.img"), "--firmware",
                                             file("fw.bin"), "--option-rom", file("rom.bin")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("warning: the image's cu-info (--cu) part is left erased"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("warning: the image's hw-info (--hw) part is left erased"),
              std::string::npos)
        << run.err;

    run = flashTool(machine, {"write", "--region", "flash-image", file("fwonly.img"), "--bdf",
                              kA300, "--retries", "5", "--yes"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("keeping the board's identity: its cu-info and hw-info blocks carried "
                           "into the image"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(firmware.readFlash(0, kCuInfoFlash, 8192), cuBefore);
    EXPECT_EQ(firmware.readFlash(0, kHwInfoFlash, 8192), hwBefore);
    // Shows that the write took place: the new firmware is in the flash while the two blocks above
    // kept their old bytes.
    EXPECT_EQ(firmware.readFlash(0, kFirmwareFlash, static_cast<uint32_t>(firmwareImage.size())),
              firmwareImage);
    // The serial and part number read from the flash as before.
    for (const char* key : {"HW_SN", "HW_PRODUCT_NUMBER"}) {
        // Read without --window this time, through the firmware, so the value comes from the flash
        // just written.
        run = flashTool(machine, {"get", key, "--bdf", kA300, "--retries", "5", "--json"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Json::parse(run.out).at("text"), identity.at(key)) << key;
    }

    // A part that is neither valid nor erased is refused without --keep-board-info.
    Bytes image = readBytes(file("fwonly.img"));
    // A block for model row 3, which does not belong on this board although it is properly built.
    const Bytes foreignHw =
        sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock, sim::defaultHardwareItems(3, kA300));
    // The image covers the flash from offset 0, so a flash offset is also the offset within the
    // file.
    std::copy(foreignHw.begin(), foreignHw.end(), image.begin() + kHwInfoFlash);
    writeBytes(file("foreign.img"), image);
    // Earlier steps have already used the firmware, so the later check compares with this count
    // and not with zero.
    const uint32_t served = firmware.requestsServed(0);
    run = flashTool(machine, {"write", "--region", "flash-image", file("foreign.img"), "--bdf",
                              kA300, "--retries", "5", "--yes"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(lastErrorLine(run).find("refused, nothing written (--keep-board-info keeps the "
                                      "board's own blocks, --force writes it as it is): code 35"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(firmware.requestsServed(0), served);
    EXPECT_EQ(firmware.readFlash(0, kHwInfoFlash, 8192), hwBefore);
}

// --retries 0 is one poll: against a firmware that reports the end late the write's outcome is
// unknown, and the read-back says what the board holds.
TEST(FlashToolSlowFirmware, RetriesZeroIsUnknownAndTheReadBackTells) {
    sim::MachineDesc desc = sim::defaultMachineDesc();
    // The firmware reports completion 2.5 seconds late, which a single poll does not wait for. The
    // delay is set in the description before the machine is built from it.
    desc.gpus[0].board.firmware.timing.completionDelayMs = 2500;
    sim::Machine machine(desc);
    sim::Firmware firmware(machine);
    const Bytes block = sim::buildBoardInfoBlock(
        BoardRegion::HwInfoBlock, sim::withItem(sim::defaultHardwareItems(0, kA300), "HW_SN",
                                                sim::textValue("QA3SLOWFIRMWARE")));
    writeBytes(machine.root() + "/hw.bin", block);
    // No backup: its read would be one poll too, and fail before anything is written.
    sim::RunResult run =
        flashTool(machine, {"write", "--region", "hw-info", machine.root() + "/hw.bin", "--bdf",
                            kA300, "--retries", "0", "--yes", "--no-backup"});
    // The status is 1 although the data arrived: the write itself was never reported as finished,
    // and the tool does not turn that into success after the read-back.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("[1/2] writing hw-info: unknown: verify\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("read back: hw-info on 0000:03:00.0 holds the new data: the change is "
                           "complete"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(firmware.readFlash(0, kHwInfoFlash, 8192), block);
    // The read-back settled what the region holds, so there is nothing left for a restore to
    // resolve.
    EXPECT_FALSE(std::filesystem::exists(journalOf(machine)));
}

// A tool killed while the firmware applies its write leaves the journal; the next run says what
// was interrupted, a new change is refused, and restore puts the backup back.
TEST(FlashToolInterrupted, KilledMidWriteLeavesAJournalThatRestoreResolves) {
    sim::MachineDesc desc = sim::defaultMachineDesc();
    sim::FirmwareTiming& timing = desc.gpus[0].board.firmware.timing;
    timing.writePieceBytes = 0x4000;  // 24 pieces for the firmware region
    timing.writePiecePauseMs = 250;
    // The board stops half way too, so the region holds a mix of the old and the new image.
    timing.writeStopsAfterPieces = 6;
    sim::Machine machine(desc);
    sim::Firmware firmware(machine);
    const Bytes before = firmware.readFlash(0, kFirmwareFlash, 0x60000);
    // The image fills the region, so the 24 pieces all carry new data, and stopping after 6 leaves
    // old bytes in the other 18.
    writeBytes(machine.root() + "/fw.bin", imageOfLength(2, 0x60000, 5));

    // The tool may wait for up to 30 retries, far beyond the 3 seconds allowed, so the kill meets
    // it while it is still waiting for the write.
    sim::SandboxOptions killedSoon;
    killedSoon.timeoutSeconds = 3;  // SIGKILL to the tool's process group
    sim::RunResult run = flashTool(machine,
                                   {"write", "--region", "firmware", machine.root() + "/fw.bin",
                                    "--bdf", kA300, "--retries", "30", "--yes"},
                                   killedSoon);
    ASSERT_TRUE(run.timedOut) << run.err;
    // 128 plus the signal number, 9 for SIGKILL. The tool cannot catch this signal, so what it
    // leaves behind is what it had already put on disk.
    EXPECT_EQ(run.exitCode, 128 + 9);
    const uint32_t piecesAtKill = firmware.writePiecesApplied(0);
    EXPECT_GT(piecesAtKill, 0u);
    EXPECT_LT(piecesAtKill, 24u);
    ASSERT_TRUE(std::filesystem::exists(journalOf(machine)));
    // The path was printed before the kill, which shows that the backup was complete before the
    // write began.
    const std::string backup = backupPathIn(run.out);
    EXPECT_EQ(readBytes(backup), before);
    // The firmware runs in this process and outlives the tool, so pieces may still be arriving.
    // Waiting, for at most 200 times 50 ms or 10 seconds, keeps a late piece from landing on top
    // of the restored region.
    for (int i = 0; i < 200 && firmware.writeInProgress(0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Returns to default behaviour. Otherwise the restore, which is a write too, would also stop
    // after six pieces.
    firmware.setBehaviour(0, sim::FirmwareBehaviour{});

    run = flashTool(machine, {"info", "--bdf", kA300});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err,
              "rudovad-flash: an unfinished write of firmware (region 2) on 0000:03:00.0 "
              "was found (journal " +
                  journalOf(machine) +
                  "): the region may hold the old data, the new or a mix; the region "
                  "as it was is in " +
                  backup +
                  "; restore it with: rudovad-flash restore --bdf 0000:03:00.0 "
                  "--state-dir " +
                  stateDir(machine) + "\n");

    // The erase is for a different region than the interrupted write. It is refused all the same,
    // because the journal belongs to the board and not to one region.
    run = flashTool(machine, {"erase", "--region", "cu-info", "--bdf", kA300, "--yes"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(lastErrorLine(run).rfind("rudovad-flash: nothing changed: an operation on "
                                       "0000:03:00.0 is unfinished",
                                       0),
              0u)
        << run.err;

    // Neither region nor file is given: both come from the journal, which is why it has to survive
    // until the restore has succeeded.
    run = flashTool(machine, {"restore", "--bdf", kA300, "--retries", "5", "--yes"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("restoring the write of firmware (region 2) interrupted on "
                           "0000:03:00.0 from " +
                           backup),
              std::string::npos)
        << run.out;
    EXPECT_EQ(firmware.readFlash(0, kFirmwareFlash, 0x60000), before);
    EXPECT_FALSE(std::filesystem::exists(journalOf(machine)));
    // The same command that gave the long warning before is now silent, so the journal's removal
    // ended the matter.
    run = flashTool(machine, {"info", "--bdf", kA300});
    EXPECT_EQ(run.err, "");
}

// The output and exit status of a shell command line run in this process.
std::pair<std::string, int> shellOutput(const std::string& command) {
    std::string output;
    // The pipe carries standard output alone, so callers that want error messages add 2>&1 to the
    // command.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {"", -1};
    }
    char piece[4096];
    size_t n = 0;
    // Reads until the end of the output before pclose waits for the command. Waiting first could
    // block for ever, with the command stuck on a full pipe.
    while ((n = fread(piece, 1, sizeof piece, pipe)) > 0) {
        output.append(piece, n);
    }
    int status = pclose(pipe);
    // A command ended by a signal has no exit status of its own and is reported as -1, as is a
    // pipe that could not be opened.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// rudovad-sim runs the boards' firmware for the program it starts, and lets the telemetry
// drift unless told to keep it steady.
TEST(RudovadSim, RunsTheBoardsFirmware) {
    const std::string sim = RUDOVAD_SIM_PATH;
    const std::string tool = RUDOVAD_FLASH_PATH;
    auto [answer, status] =
        shellOutput(sim + " run -- " + tool + " console version --bdf 0000:83:00.0 2>&1");
    EXPECT_EQ(status, 0) << answer;
    // The first board's log names version 2.4.1 and this one answers 2.3.5, so the answer also
    // shows that --bdf reached the second board.
    EXPECT_EQ(answer, "mcufw_v2.3.5\n");

    // The same question with nobody to answer it. --timeout 1 keeps the wait short, and the
    // failure shows that the earlier answer came from the firmware that rudovad-sim runs.
    std::tie(answer, status) = shellOutput(sim + " run --no-firmware -- " + tool +
                                           " console version --timeout 1 --bdf 0000:83:00.0 2>&1");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(answer,
              "rudovad-flash: console command failed: code 4 (the firmware did not answer in "
              "time)\n");

    // The temperature register read twice, 2.5 seconds apart.
    const std::string twice = " -- sh -c '" + tool +
                              " register 0x9c --bdf 0000:03:00.0; sleep 2.5; " + tool +
                              " register 0x9c --bdf 0000:03:00.0'";
    // One shell makes both readings inside a single simulated machine. Two separate runs would
    // each start their own, and a difference between them would not show drift.
    std::tie(answer, status) = shellOutput(sim + " run" + twice);
    std::vector<std::string> lines = linesOf(answer);
    ASSERT_EQ(lines.size(), 2u) << answer;
    EXPECT_NE(lines[0], lines[1]);
    std::tie(answer, status) = shellOutput(sim + " run --steady" + twice);
    lines = linesOf(answer);
    ASSERT_EQ(lines.size(), 2u) << answer;
    // In 0x3426 the upper byte 0x34 is 52 and the lower byte 0x26 is 38. The exact value can be
    // expected because --steady holds the telemetry still.
    EXPECT_EQ(lines[0], "0x09c: 0x00003426");  // 52 degrees, fan 38
    EXPECT_EQ(lines[1], lines[0]);
}

}  // namespace
}  // namespace rudovad::test
