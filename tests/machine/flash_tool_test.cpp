// rudovad-flash end to end: the tool runs inside a simulated machine whose boards' firmware
// serves the mailbox from this process, and works on files in the machine's directory.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "board/firmware_image.h"
#include "host_support.h"
#include "sim/board_contents.h"
#include "sim/firmware.h"

namespace rudovad::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kA300 = "0000:03:00.0";  // the demo machine's first board, model row 0
constexpr uint32_t kHwInfoFlash = 0x7E000;

sim::RunResult flashTool(const sim::Machine& machine, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {RUDOVAD_FLASH_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return sim::runInMachine(machine, argv);
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes readBytes(const std::string& path) {
    std::string text = readFile(path);
    return Bytes(text.begin(), text.end());
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The last line of the tool's standard error, after any progress bar.
std::string lastErrorLine(const sim::RunResult& run) {
    std::vector<std::string> lines = linesOf(run.err);
    return lines.empty() ? "" : lines.back();
}

class FlashTool : public ::testing::Test {
  protected:
    sim::Machine machine{sim::defaultMachineDesc()};
    std::string file(const std::string& name) { return machine.root() + "/" + name; }
};

class FlashToolOnBoard : public FlashTool {
  protected:
    sim::Firmware firmware{machine};
};

TEST_F(FlashToolOnBoard, WriteBacksUpWritesAndVerifies) {
    const Bytes before = firmware.readFlash(0, kHwInfoFlash, 8192);
    const Bytes block =
        sim::buildBoardInfoBlock(1, sim::withItem(sim::defaultHardwareItems(0, kA300), "HW_SN",
                                                  sim::textValue("QA3SERVICED01")));
    writeBytes(file("new-hw.bin"), block);
    sim::RunResult run =
        flashTool(machine, {"write", "--region", "hw-info", file("new-hw.bin"), "--backup",
                            file("backup.bin"), "--bdf", kA300, "--retries", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readBytes(file("backup.bin")), before);
    EXPECT_EQ(firmware.readFlash(0, kHwInfoFlash, 8192), block);
    EXPECT_NE(run.out.find("verified: hw-info matches the 8192 bytes written"), std::string::npos)
        << run.out;
    // Backup read, write, read back.
    EXPECT_EQ(firmware.requestsServed(0), 3u);
    EXPECT_NE(run.err.find("writing hw-info ["), std::string::npos) << run.err;

    // The board now shows the value.
    run = flashTool(machine, {"get", "HW_SN", "--window", "--bdf", kA300});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "HW_SN = QA3SERVICED01 (hex 51413353455256494345443031)\n");
}

TEST_F(FlashToolOnBoard, WriteForAnotherModelIsRefused) {
    const Bytes before = firmware.readFlash(0, kHwInfoFlash, 8192);
    writeBytes(file("a210-hw.bin"),
               sim::buildBoardInfoBlock(1, sim::defaultHardwareItems(3, "0000:83:00.0")));
    sim::RunResult run = flashTool(
        machine, {"write", "--region", "1", file("a210-hw.bin"), "--bdf", kA300, "--retries", "5"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(lastErrorLine(run),
              "rudovad-flash: writing the region failed: code 23 (the blob does not belong to "
              "this board's model)");
    EXPECT_EQ(firmware.requestsServed(0), 0u);
    EXPECT_EQ(firmware.readFlash(0, kHwInfoFlash, 8192), before);
}

TEST_F(FlashToolOnBoard, SetAndGetOneValue) {
    sim::RunResult run = flashTool(
        machine, {"set", "HW_PCB_VERSION", "GA_V1_3", "--text", "--bdf", kA300, "--retries", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "HW_PCB_VERSION stored\n");
    run = flashTool(machine, {"get", "HW_PCB_VERSION", "--bdf", kA300, "--retries", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "HW_PCB_VERSION = GA_V1_3 (hex 47415f56315f33)\n");
    EXPECT_NE(run.err.find("reading HW_PCB_VERSION ["), std::string::npos) << run.err;

    // Longer than the stored entry: not stored, and the block stays as it was.
    const Bytes before = firmware.readFlash(0, kHwInfoFlash, 8192);
    run = flashTool(machine, {"set", "HW_PCB_VERSION", "GA_V1_3_REWORKED", "--text", "--bdf", kA300,
                              "--retries", "5"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(lastErrorLine(run),
              "rudovad-flash: storing HW_PCB_VERSION failed: code 1 (the entry was not stored or "
              "not found)");
    EXPECT_EQ(firmware.readFlash(0, kHwInfoFlash, 8192), before);
}

TEST_F(FlashToolOnBoard, ConsoleArgumentsOutOfRange) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string capacityMessage =
        "rudovad-flash: --capacity takes a number of bytes from 1 to 16777216 (see --help)";
    const Case cases[] = {
        {{"--capacity", "0"}, capacityMessage},
        {{"--capacity", "4294967295"}, capacityMessage},
        {{"--capacity", "16777217"}, capacityMessage},
        {{"--capacity", "lots"}, capacityMessage},
        {{std::string(1100, 'x')},
         "rudovad-flash: console command failed: code 1 (the command is longer than 1023 "
         "characters)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"console", "--bdf", kA300};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        sim::RunResult run = flashTool(machine, arguments);
        EXPECT_EQ(run.exitCode, 1) << c.message;
        EXPECT_EQ(run.err, c.message + "\n");
    }
    EXPECT_EQ(firmware.lastCommand(0), "");
}

TEST_F(FlashToolOnBoard, ReadAndEraseRegions) {
    // An image region comes back whole, erased bytes after the image included.
    sim::RunResult run = flashTool(machine, {"read", "--region", "option-rom", file("rom.bin"),
                                             "--bdf", kA300, "--retries", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes rom = readBytes(file("rom.bin"));
    EXPECT_EQ(rom, firmware.readFlash(0, 0x80000, 0x80000));
    EXPECT_EQ(run.out, "option-rom: 524288 bytes written to " + file("rom.bin") + "\n");
    // The image in it carries the version.
    uint32_t imageLength = findImageLength(rom.data(), static_cast<uint32_t>(rom.size()));
    ASSERT_GT(imageLength, 0u);
    writeBytes(file("rom-image.bin"), Bytes(rom.begin(), rom.begin() + imageLength));
    run = flashTool(machine, {"version", file("rom-image.bin")});
    EXPECT_EQ(run.out, "1.1.3\n") << run.err;

    const Bytes before = firmware.readFlash(0, 0x7B000, 8192);
    run = flashTool(machine, {"erase", "--region", "cu-info", "--backup", file("cu.bak"), "--bdf",
                              kA300, "--retries", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readBytes(file("cu.bak")), before);
    EXPECT_EQ(firmware.readFlash(0, 0x7B000, 8192), Bytes(8192, 0xFF));
    EXPECT_EQ(firmware.lastRequest(0).flashOffset, 0x7B000u);
}

// A region whose image the library does not recognise is still backed up whole before the
// erase.
TEST_F(FlashToolOnBoard, EraseBacksUpAForeignRegionWhole) {
    Bytes foreign(0x80000);
    for (size_t i = 0; i < foreign.size(); ++i) {
        foreign[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
    }
    firmware.writeFlash(0, 0x80000, foreign);
    sim::RunResult run = flashTool(machine, {"erase", "--region", "option-rom", "--backup",
                                             file("rom.bak"), "--bdf", kA300, "--retries", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("(524288 bytes)"), std::string::npos) << run.out;
    EXPECT_EQ(readBytes(file("rom.bak")), foreign);
    EXPECT_EQ(firmware.readFlash(0, 0x80000, 0x80000), Bytes(0x80000, 0xFF));
}

// Following the log shows each line once: the boot lines, then what the firmware adds.
TEST_F(FlashToolOnBoard, LogFollowsWithTheCursor) {
    sim::FirmwareBehaviour behaviour = machine.desc().gpus[0].board.firmware;
    behaviour.logIntervalMs = 150;
    firmware.setBehaviour(0, behaviour);
    sim::RunResult run = flashTool(
        machine, {"log", "--follow", "--count", "4", "--interval", "300", "--bdf", kA300});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines = linesOf(run.out);
    ASSERT_GE(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[0], "qorv-mcu boot, firmware mcufw_v2.4.1");
    EXPECT_EQ(lines[3], "board ready");
    for (size_t i = 4; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], "tick " + std::to_string(i - 4)) << run.out;
    }
}

TEST_F(FlashToolOnBoard, UnknownBoardIsAOneLineFailure) {
    sim::RunResult run = flashTool(machine, {"info", "--bdf", "0000:ff:00.0"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "rudovad-flash: board 0000:ff:00.0: code 3 (no device has this BDF)\n");
}

// Board text reaches the terminal with its control characters escaped.
TEST_F(FlashTool, BoardTextIsEscaped) {
    sim::MachineDesc desc = sim::defaultMachineDesc();
    desc.gpus[0].board.boardInfoBlock1 =
        sim::buildBoardInfoBlock(1, sim::withItem(sim::defaultHardwareItems(0, kA300),
                                                  "HW_MEM_CHIP", sim::textValue("K4\x1b[2J\x07")));
    sim::Machine hostile(desc);
    sim::RunResult run = sim::runInMachine(
        hostile, {RUDOVAD_FLASH_PATH, "get", "HW_MEM_CHIP", "--window", "--bdf", kA300});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "HW_MEM_CHIP = K4\\x1b[2J\\x07 (hex 4b341b5b324a07)\n");
}

TEST_F(FlashTool, BlockJsonRoundTrip) {
    const Bytes block = sim::buildBoardInfoBlock(1, sim::defaultHardwareItems(0, kA300));
    writeBytes(file("hw.bin"), block);
    sim::RunResult first = flashTool(machine, {"to-json", file("hw.bin")});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    std::ofstream(file("hw.json")) << first.out;
    sim::RunResult import = flashTool(machine, {"from-json", file("hw.json"), file("again.bin")});
    ASSERT_EQ(import.exitCode, 0) << import.err;
    sim::RunResult second = flashTool(machine, {"to-json", file("again.bin")});
    ASSERT_EQ(second.exitCode, 0) << second.err;

    Json original = Json::parse(first.out);
    Json again = Json::parse(second.out);
    ASSERT_TRUE(original.is_array());
    ASSERT_EQ(original.size(), 19u);  // "DATA_LENGTH" and the 18 items
    ASSERT_EQ(again.size(), original.size());
    for (size_t i = 0; i < original.size(); ++i) {
        for (const char* member : {"key", "type", "value", "len"}) {
            EXPECT_EQ(again[i][member], original[i][member]) << i << " " << member;
        }
    }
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
        EXPECT_FALSE(std::filesystem::exists(file("out.bin"))) << c.what;
    }
}

// Keys are board data too: the JSON shown is plain ASCII, with every other character escaped.
TEST_F(FlashTool, BlockJsonEscapesControls) {
    const Bytes block = sim::buildBoardInfoBlock(1, {{"K\xC2\x9B"
                                                      "2J",
                                                      sim::textValue("x")},
                                                     {"T\x1b", sim::textValue("y")}});
    writeBytes(file("hw.bin"), block);
    sim::RunResult run = flashTool(machine, {"to-json", file("hw.bin")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::all_of(run.out.begin(), run.out.end(), [](char c) {
        return c == '\n' || (c >= 0x20 && c <= 0x7E);
    })) << run.out;
    EXPECT_NE(run.out.find(R"("key":"K\u009b2J")"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"("key":"T\u001b")"), std::string::npos) << run.out;
    Json entries = Json::parse(run.out);
    EXPECT_EQ(entries[1]["key"],
              "K\xC2\x9B"
              "2J");
}

TEST_F(FlashTool, AssembleThenSplitGivesBackTheParts) {
    const Bytes cu = sim::buildBoardInfoBlock(0, sim::defaultControlItems(0));
    const Bytes hw = sim::buildBoardInfoBlock(1, sim::defaultHardwareItems(0, kA300));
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
    ASSERT_EQ(image.size(), 0x100000u);

    run = flashTool(machine, {"check", file("flash.bin")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "valid flash-image blob (region 4), 1048576 bytes\n");

    std::filesystem::create_directory(file("parts"));
    run = flashTool(machine, {"split", file("flash.bin"), file("parts")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readBytes(file("parts/cu-info.bin")), cu);
    EXPECT_EQ(readBytes(file("parts/hw-info.bin")), hw);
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
    EXPECT_TRUE(std::filesystem::is_empty(file("parts")));
}

// A part that is not valid is named, and no image is written.
TEST_F(FlashTool, AssembleNamesAnInvalidPart) {
    Bytes hw = sim::buildBoardInfoBlock(1, sim::defaultHardwareItems(0, kA300));
    hw[4200] ^= 0x01;  // a value byte: the data CRC fails
    writeBytes(file("hw.bin"), hw);
    sim::RunResult run =
        flashTool(machine, {"assemble", file("flash.bin"), "--hw", file("hw.bin")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "rudovad-flash: --hw part is not valid: code 29 (a data CRC does not match)\n");
    EXPECT_FALSE(std::filesystem::exists(file("flash.bin")));
}

// The output and exit status of a shell command line run in this process.
std::pair<std::string, int> shellOutput(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {"", -1};
    }
    char piece[4096];
    size_t n = 0;
    while ((n = fread(piece, 1, sizeof piece, pipe)) > 0) {
        output.append(piece, n);
    }
    int status = pclose(pipe);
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
    EXPECT_EQ(answer, "mcufw_v2.3.5\n");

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
    std::tie(answer, status) = shellOutput(sim + " run" + twice);
    std::vector<std::string> lines = linesOf(answer);
    ASSERT_EQ(lines.size(), 2u) << answer;
    EXPECT_NE(lines[0], lines[1]);
    std::tie(answer, status) = shellOutput(sim + " run --steady" + twice);
    lines = linesOf(answer);
    ASSERT_EQ(lines.size(), 2u) << answer;
    EXPECT_EQ(lines[0], "0x09c: 0x00003426");  // 52 degrees, fan 38
    EXPECT_EQ(lines[1], lines[0]);
}

}  // namespace
}  // namespace rudovad::test
