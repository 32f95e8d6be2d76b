// rudovad-flash over several GPUs and the files it makes: lists of GPUs and all, one result per
// GPU (lines and JSON), versions and digests of images, whole-region reads checked as images,
// messages that name the real cause; and a write over eight GPUs whose firmware fails at random
// while the tool is killed at a random moment.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/firmware_image.h"
#include "flash_tool_run.h"
#include "host_support.h"
#include "sim/board_contents.h"
#include "sim/firmware.h"

namespace rudovad::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFirmwareFlash = 0x0;
constexpr uint32_t kFirmwareRegion = 0x60000;
constexpr uint32_t kOptionRomFlash = 0x80000;
constexpr uint32_t kOptionRomRegion = 0x80000;
constexpr uint32_t kCuInfoFlash = 0x7B000;
constexpr uint32_t kHwInfoFlash = 0x7E000;
constexpr uint32_t kBlock = 0x2000;
constexpr const char* kBoardVersion = "2.4.1.17";  // what every a300 board's image names

std::vector<Json> jsonLines(const std::string& text) {
    std::vector<Json> objects;
    for (const std::string& line : linesOf(text)) {
        objects.push_back(Json::parse(line, nullptr, false));
    }
    return objects;
}

std::string sha256Of(const Bytes& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    std::string hex;
    for (unsigned char byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

// The region's bytes on the board when image is written over it: the image, then what the
// region held beyond it.
Bytes regionAfterWrite(const Bytes& before, const Bytes& image) {
    Bytes after = before;
    std::copy(image.begin(), image.end(), after.begin());
    return after;
}

// A machine of n a300 boards (or the models given), each with its firmware served here.
class FlashFleet : public ::testing::Test {
  protected:
    explicit FlashFleet(const std::vector<std::string>& models = {"a300", "a300", "a300", "a300"})
        : desc_(machineOfModels(models)) {
        sim::giveDefaultContents(desc_);
        machine = std::make_unique<sim::Machine>(desc_);
        firmware = std::make_unique<sim::Firmware>(*machine);
    }
    std::string file(const std::string& name) const { return machine->root() + "/" + name; }
    Bytes firmwareRegion(size_t board) const {
        return firmware->readFlash(board, kFirmwareFlash, kFirmwareRegion);
    }

    sim::MachineDesc desc_;
    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<sim::Firmware> firmware;
};

TEST(FlashFileVersion, ImageAndBoardVersionsReadOnOneScale) {
    // The image names the build as the board does; a board image with the demo machine's
    // version is the same version as its registers report.
    sim::Machine machine(sim::defaultMachineDesc());
    sim::Firmware firmware(machine);
    Bytes region = firmware.readFlash(0, kFirmwareFlash, kFirmwareRegion);
    writeBytes(machine.root() + "/fw-whole.bin", region);
    const uint32_t length = findImageLength(region.data(), kFirmwareRegion);
    ASSERT_GT(length, 0u);
    region.resize(length);
    writeBytes(machine.root() + "/fw-image.bin", region);
    // The image, and a whole-region read whose image is followed by erased bytes.
    for (const char* name : {"/fw-image.bin", "/fw-whole.bin"}) {
        sim::RunResult run = flashTool(machine, {"version", machine.root() + name});
        ASSERT_EQ(run.exitCode, 0) << name << run.err;
        EXPECT_EQ(run.out, std::string(kBoardVersion) + "\n") << name;
    }
}

// The tool's own whole-region reads are what an operator checks before a restore: each region
// read whole is valid, an image region as its image and the erased rest.
TEST_F(FlashFleet, CheckAcceptsAWholeRegionReadOfEachRegion) {
    struct Case {
        const char* region;
        uint32_t flashOffset;
        uint32_t size;
        bool image;
    };
    const Case cases[] = {
        {"cu-info", kCuInfoFlash, kBlock, false},
        {"hw-info", kHwInfoFlash, kBlock, false},
        {"firmware", kFirmwareFlash, kFirmwareRegion, true},
        {"option-rom", kOptionRomFlash, kOptionRomRegion, true},
        {"flash-image", 0, 0x100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        sim::RunResult run = flashTool(*machine, {"read", "--region", c.region, file("whole.bin"),
                                                  "-i", "0", "--timeout", "5"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Bytes whole = readBytes(file("whole.bin"));
        ASSERT_EQ(whole, firmware->readFlash(0, c.flashOffset, c.size));
        for (const std::vector<std::string>& regionOption :
             {std::vector<std::string>{}, std::vector<std::string>{"--region", c.region}}) {
            std::vector<std::string> arguments = {"check", file("whole.bin")};
            arguments.insert(arguments.end(), regionOption.begin(), regionOption.end());
            run = flashTool(*machine, arguments);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            std::string expected = "valid " + std::string(c.region) + " blob";
            if (c.image) {
                char length[16];
                std::snprintf(length, sizeof length, "0x%x", findImageLength(whole.data(), c.size));
                expected = "valid " + std::string(c.region) + " blob (region " +
                           (c.flashOffset == 0 ? "2" : "3") + "), " + std::to_string(c.size) +
                           " bytes: image of " + length + " bytes, erased to the end of the region";
            }
            EXPECT_EQ(linesOf(run.out).at(0).rfind(expected, 0), 0u) << run.out;
            EXPECT_EQ(linesOf(run.out).at(1), "sha256 " + sha256Of(whole));
        }
    }
    // A byte that is not erased after the image: no longer the tool's padding, and refused.
    Bytes padded = firmwareRegion(0);
    padded[kFirmwareRegion - 1] = 0x00;
    writeBytes(file("spoiled.bin"), padded);
    sim::RunResult run =
        flashTool(*machine, {"check", file("spoiled.bin"), "--region", "firmware"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("not a valid firmware blob"), std::string::npos) << run.err;
}

TEST_F(FlashFleet, AllWithJsonGivesOneObjectPerGpuAndWritesEachBoard) {
    const Bytes image = sim::controllerFirmware("T0", "2.4.2.3", 0x4000);
    writeBytes(file("new.bin"), image);
    std::vector<Bytes> before;
    for (size_t board = 0; board < 4; ++board) {
        before.push_back(firmwareRegion(board));
    }
    sim::RunResult run = flashTool(*machine, {"write", "--region", "firmware", file("new.bin"),
                                              "-i", "all", "--json", "--yes", "--timeout", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Json> objects = jsonLines(run.out);
    ASSERT_EQ(objects.size(), 4u) << run.out;
    for (size_t board = 0; board < 4; ++board) {
        SCOPED_TRACE(board);
        const Json& object = objects[board];
        ASSERT_TRUE(object.is_object()) << run.out;
        EXPECT_EQ(object.at("index"), board);
        EXPECT_EQ(object.at("bdf"), gpuAddress(board));
        EXPECT_EQ(object.at("model"), "Vestral II (a300)");
        EXPECT_EQ(object.at("operation"), "write");
        EXPECT_EQ(object.at("outcome"), "verified");
        EXPECT_EQ(object.at("code"), 0);
        EXPECT_EQ(object.at("version_before"), kBoardVersion);
        EXPECT_EQ(object.at("version_after"), "2.4.2.3");
        EXPECT_EQ(object.at("image_sha256"), sha256Of(image));
        const std::string backup = object.at("backup");
        EXPECT_EQ(readBytes(backup), before[board]);
        EXPECT_EQ(object.at("backup_sha256"), sha256Of(before[board]));
        EXPECT_EQ(firmwareRegion(board), regionAfterWrite(before[board], image));
    }
    // What a person reads went to standard error: the verified ends, one per board.
    size_t verified = 0;
    for (size_t at = run.err.find("verified: firmware"); at != std::string::npos;
         at = run.err.find("verified: firmware", at + 1)) {
        ++verified;
    }
    EXPECT_EQ(verified, 4u) << run.err;
}

TEST_F(FlashFleet, ListNamesSomeGpusAndEndsWithOneLinePerGpu) {
    sim::RunResult run = flashTool(*machine, {"info", "-i", "2,0,0000:02:00.0,2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    // Each GPU once, in the order named; info names the GPU it describes.
    ASSERT_EQ(lines.size(), 3u * 4u + 3u) << run.out;
    EXPECT_EQ(lines[0], "GPU 2: " + gpuAddress(2) + ", Vestral II (a300)");
    EXPECT_EQ(lines[4], "GPU 0: " + gpuAddress(0) + ", Vestral II (a300)");
    EXPECT_EQ(lines[8], "GPU 1: " + gpuAddress(1) + ", Vestral II (a300)");
    EXPECT_EQ(lines[12], "GPU 2 " + gpuAddress(2) + ": done");
    EXPECT_EQ(lines[14], "GPU 1 " + gpuAddress(1) + ": done");

    const std::vector<std::string> badLists[] = {{"-i", "0,,1"}, {"-i", "0,x"}, {"-i", "ALL"}};
    for (const auto& list : badLists) {
        std::vector<std::string> arguments = {"info"};
        arguments.insert(arguments.end(), list.begin(), list.end());
        run = flashTool(*machine, arguments);
        EXPECT_EQ(run.exitCode, 2) << list.back();
        EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
    }
    run = flashTool(*machine, {"info", "-i", "0,7"});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.err, "rudovad-flash: no GPU with index 7 (found 4)\n");
    EXPECT_EQ(run.out, "");
    // One output file cannot take several boards' regions, nor one backup file several backups.
    run = flashTool(*machine, {"read", "--region", "cu-info", file("cu.bin"), "-i", "all"});
    EXPECT_EQ(run.exitCode, 2);
    run = flashTool(*machine, {"erase", "--region", "cu-info", "-i", "0,1", "--backup",
                               file("one.bak"), "--yes"});
    EXPECT_EQ(run.exitCode, 2);
    for (size_t board = 0; board < 4; ++board) {
        EXPECT_EQ(firmware->requestsServed(board), 0u);
    }
}

// A board already at the image's version is left alone unless --force; --if-newer refuses an
// older image. Versions are compared on one scale: 2.4.1 is the board's 2.4.1.17.
TEST_F(FlashFleet, VersionDecidesWhetherAWriteGoesOn) {
    struct Case {
        const char* what;
        std::string version;
        std::vector<std::string> options;
        int exitCode;
        std::string outcome;
        bool written;
    };
    const Case cases[] = {
        {"same version", kBoardVersion, {}, 0, "skipped", false},
        {"same without the build", "2.4.1", {}, 0, "skipped", false},
        {"same, forced", kBoardVersion, {"--force"}, 0, "verified", true},
        {"older", "2.3.9.40", {}, 0, "verified", true},
        {"older, only if newer", "2.3.9.40", {"--if-newer"}, 1, "refused", false},
        {"newer, only if newer", "2.4.1.18", {"--if-newer"}, 0, "verified", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the board's own image.
        const Bytes original = sim::controllerFirmware("T0", kBoardVersion, 0x4000);
        firmware->writeFlash(0, kFirmwareFlash, Bytes(kFirmwareRegion, 0xFF));
        firmware->writeFlash(0, kFirmwareFlash, original);
        const Bytes before = firmwareRegion(0);
        const Bytes image = sim::controllerFirmware("T0", c.version, 0x3000);
        writeBytes(file("image.bin"), image);
        std::vector<std::string> arguments = {
            "write", "--region", "firmware",    file("image.bin"), "-i", "0",
            "--yes", "--json",   "--no-backup", "--timeout",       "5"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        sim::RunResult run = flashTool(*machine, arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        const std::vector<Json> objects = jsonLines(run.out);
        ASSERT_EQ(objects.size(), 1u) << run.out;
        EXPECT_EQ(objects[0].at("outcome"), c.outcome) << run.err;
        EXPECT_EQ(objects[0].at("version_before"), kBoardVersion);
        EXPECT_EQ(firmwareRegion(0), c.written ? regionAfterWrite(before, image) : before);
    }
}

TEST_F(FlashFleet, DryRunShowsTheVersionChangeAndTheDigest) {
    const Bytes image = sim::controllerFirmware("T0", "2.4.2.3", 0x4000);
    writeBytes(file("new.bin"), image);
    const Bytes before = firmwareRegion(0);
    sim::RunResult run = flashTool(
        *machine, {"write", "--region", "firmware", file("new.bin"), "-i", "0", "--dry-run"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("would write " + std::to_string(image.size()) + " bytes of " +
                           file("new.bin") + " (version 2.4.1.17 \u2192 2.4.2.3) to firmware"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("(image sha256 " + sha256Of(image) + ")"), std::string::npos) << run.out;
    EXPECT_EQ(firmwareRegion(0), before);
    EXPECT_FALSE(std::filesystem::exists(stateDir(*machine) + "/backups"));

    // set shows the value the board holds now beside the new one, read from the block's window.
    run = flashTool(*machine, {"set", "HW_PCB_VERSION", "GA_V9", "--text", "-i", "1", "--dry-run"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("would store HW_PCB_VERSION = hex 47415f5639 (5 bytes; now hex "),
              std::string::npos)
        << run.out;
    EXPECT_EQ(firmware->requestsServed(1), 0u);

    // restore says what the backup holds before writing it.
    writeBytes(file("fw.bak"), before);
    run = flashTool(*machine,
                    {"restore", "--region", "firmware", file("fw.bak"), "-i", "0", "--dry-run"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    char length[16];
    std::snprintf(length, sizeof length, "0x%x", findImageLength(before.data(), kFirmwareRegion));
    EXPECT_NE(run.out.find("would write the backup " + file("fw.bak") + " (image of " + length +
                           " bytes, erased to the end of the region, sha256 " + sha256Of(before) +
                           ") back to firmware"),
              std::string::npos)
        << run.out;
}

TEST_F(FlashFleet, WrongDigestIsRefusedBeforeAnythingChanges) {
    const Bytes image = sim::controllerFirmware("T0", "2.4.2.3", 0x4000);
    writeBytes(file("new.bin"), image);
    const Bytes before = firmwareRegion(0);
    std::string wrong = sha256Of(image);
    wrong[10] = wrong[10] == '0' ? '1' : '0';
    sim::RunResult run = flashTool(*machine, {"write", "--region", "firmware", file("new.bin"),
                                              "-i", "all", "--yes", "--sha256", wrong});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "rudovad-flash: " + file("new.bin") + " has SHA-256 " + sha256Of(image) +
                           ", not the " + wrong + " given with --sha256: nothing written\n");
    for (size_t board = 0; board < 4; ++board) {
        EXPECT_EQ(firmware->requestsServed(board), 0u);
    }
    EXPECT_EQ(firmwareRegion(0), before);
    EXPECT_FALSE(std::filesystem::exists(stateDir(*machine)));
    run = flashTool(*machine, {"write", "--region", "firmware", file("new.bin"), "-i", "0", "--yes",
                               "--sha256", "abc"});
    EXPECT_EQ(run.exitCode, 2);

    // The digest as published, in capitals: the write goes on.
    std::string published = sha256Of(image);
    for (char& c : published) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    run = flashTool(*machine, {"write", "--region", "firmware", file("new.bin"), "-i", "0", "--yes",
                               "--sha256", published, "--timeout", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(firmwareRegion(0), regionAfterWrite(before, image));
}

// A board that refuses the write stops the run there; --keep-going goes on with the others.
class FlashFleetMixed : public FlashFleet {
  protected:
    FlashFleetMixed() : FlashFleet({"a300", "a210", "a300", "a300"}) {}
};

TEST_F(FlashFleetMixed, FirstFailureStopsTheRunUnlessKeepGoing) {
    const Bytes image = sim::controllerFirmware("T0", "2.4.2.3", 0x4000);  // a300 boards only
    writeBytes(file("new.bin"), image);
    std::vector<Bytes> before;
    for (size_t board = 0; board < 4; ++board) {
        before.push_back(firmwareRegion(board));
    }
    const std::vector<std::string> write = {"write",     "--region", "firmware", file("new.bin"),
                                            "-i",        "all",      "--yes",    "--no-backup",
                                            "--timeout", "5"};
    sim::RunResult run = flashTool(*machine, write);
    EXPECT_EQ(run.exitCode, 1);
    std::vector<std::string> lines = linesOf(run.out);
    ASSERT_GE(lines.size(), 4u) << run.out;
    const std::vector<std::string> closing(lines.end() - 4, lines.end());
    EXPECT_EQ(closing[0].rfind("GPU 0 " + gpuAddress(0) +
                                   ": verified, version 2.4.1.17 \u2192 "
                                   "2.4.2.3",
                               0),
              0u)
        << run.out;
    EXPECT_EQ(closing[1], "GPU 1 " + gpuAddress(1) + ": refused (code 23)") << run.out;
    EXPECT_EQ(closing[2], "GPU 2 " + gpuAddress(2) + ": not-run");
    EXPECT_EQ(closing[3], "GPU 3 " + gpuAddress(3) + ": not-run");
    EXPECT_EQ(firmwareRegion(0), regionAfterWrite(before[0], image));
    for (size_t board = 1; board < 4; ++board) {
        EXPECT_EQ(firmwareRegion(board), before[board]) << board;
    }

    std::vector<std::string> keepGoing = write;
    keepGoing.insert(keepGoing.end(), {"--keep-going", "--json"});
    run = flashTool(*machine, keepGoing);
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<Json> objects = jsonLines(run.out);
    ASSERT_EQ(objects.size(), 4u) << run.out;
    const char* outcomes[] = {"skipped", "refused", "verified", "verified"};
    for (size_t board = 0; board < 4; ++board) {
        EXPECT_EQ(objects[board].at("outcome"), outcomes[board]) << board;
    }
    EXPECT_EQ(objects[1].at("code"), 23);
    EXPECT_EQ(firmwareRegion(1), before[1]);
    for (size_t board : {0u, 2u, 3u}) {
        EXPECT_EQ(firmwareRegion(board), regionAfterWrite(before[board], image)) << board;
    }
}

TEST_F(FlashFleet, MessagesNameTheRealCause) {
    const std::string missing = file("no-such.bin");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"write", "--region", "firmware", missing, "-i", "0", "--yes"},
         "rudovad-flash: cannot open " + missing + ": No such file or directory; nothing changed"},
        {{"check", missing},
         "rudovad-flash: cannot open " + missing + ": No such file or directory"},
        {{"verify", "--region", "cu-info", missing, "-i", "0"},
         "rudovad-flash: cannot open " + missing + ": No such file or directory"},
        {{"split", missing, file("parts")},
         "rudovad-flash: cannot open " + missing + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        sim::RunResult run = flashTool(*machine, c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.arguments.front();
        EXPECT_EQ(run.err, c.message + "\n");
    }
    EXPECT_EQ(firmware->requestsServed(0), 0u);

    // split makes its folder when it does not exist yet, but no parents of it.
    const Bytes cu =
        sim::buildBoardInfoBlock(BoardRegion::CuInfoBlock, sim::defaultControlItems(0));
    writeBytes(file("cu.bin"), cu);
    sim::RunResult run =
        flashTool(*machine, {"assemble", file("flash.bin"), "--cu", file("cu.bin")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = flashTool(*machine, {"split", file("flash.bin"), file("parts")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    struct stat status {};
    ASSERT_EQ(stat(file("parts").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0755u);
    EXPECT_EQ(readBytes(file("parts/cu-info.bin")), cu);

    run = flashTool(*machine, {"split", file("flash.bin"), file("nowhere/parts")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "rudovad-flash: cannot create the folder " + file("nowhere/parts") +
                           ": No such file or directory; nothing written\n");
    run = flashTool(*machine, {"split", file("flash.bin"), file("cu.bin")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "rudovad-flash: cannot create the folder " + file("cu.bin") +
                           ": a file of that name is in the way; nothing written\n");
    EXPECT_EQ(readBytes(file("cu.bin")), cu);
}

// A run over every GPU gives each GPU's lock up when its turn ends: while the run erases GPU 1
// (its firmware writes slowly), another process reads GPU 0, which is done, without finding it
// busy.
TEST(FlashFleetLocks, AGpuWhoseTurnIsOverIsFreeWhileTheRunGoesOn) {
    sim::MachineDesc desc = machineOfModels({"a300", "a300"});
    sim::giveDefaultContents(desc);
    sim::FirmwareTiming& slow = desc.gpus[1].board.firmware.timing;
    slow.writePieceBytes = 0x400;
    slow.writePiecePauseMs = 1000;  // 8 pauses for a block
    sim::Machine machine(desc);
    sim::Firmware firmware(machine);
    const std::string copy = machine.root() + "/gpu0-cu.bin";
    auto erase = std::async(std::launch::async, [&] {
        return flashTool(machine, {"erase", "--region", "cu-info", "-i", "all", "--yes",
                                   "--no-backup", "--timeout", "30"});
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(firmware.writeInProgress(1) && firmware.writePiecesApplied(1) > 0) &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(firmware.writeInProgress(1)) << "the run never reached GPU 1";
    const sim::RunResult read =
        flashTool(machine, {"read", "--region", "cu-info", copy, "-i", "0", "--timeout", "5"});
    // The read came while GPU 1's turn was still running.
    EXPECT_TRUE(firmware.writeInProgress(1));
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.err.find("busy"), std::string::npos) << read.err;
    EXPECT_EQ(readBytes(copy), Bytes(kBlock, 0xFF));
    const sim::RunResult run = erase.get();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(firmware.readFlash(1, kCuInfoFlash, kBlock), Bytes(kBlock, 0xFF));
}

// --timeout is the completion wait; --retries, its older name, still works, and the two are
// not given together.
TEST_F(FlashFleet, TimeoutAndItsOlderName) {
    sim::RunResult run = flashTool(*machine, {"read", "--region", "cu-info", file("cu.bin"), "-i",
                                              "0", "--timeout", "5", "--retries", "5"});
    EXPECT_EQ(run.exitCode, 2);
    run = flashTool(
        *machine, {"read", "--region", "cu-info", file("cu.bin"), "-i", "0", "--timeout", "soon"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "rudovad-flash: --timeout takes a number of seconds (see --help)\n");
    EXPECT_EQ(firmware->requestsServed(0), 0u);
    for (const char* option : {"--timeout", "--retries"}) {
        run = flashTool(*machine,
                        {"read", "--region", "cu-info", file("cu.bin"), "-i", "0", option, "7"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("waiting for the firmware (at most 7 s)"), std::string::npos)
            << run.err;
    }
}

// The chaos of a fleet update: eight boards whose firmware fails writes at random (refused,
// late, stopped after a random piece), the tool killed at a random moment. Whatever happened,
// after a restore every board holds exactly its old image or the new one, its own board
// information untouched, and every "verified" the tool printed was true when printed. A few
// rounds in CI; RUDOVAD_CHAOS_ROUNDS=N for more, RUDOVAD_CHAOS_SEED to repeat one.
TEST(FlashFleetChaos, KilledWriteOverEightFailingBoardsEndsOldOrNew) {
    const char* roundsText = std::getenv("RUDOVAD_CHAOS_ROUNDS");
    const char* seedText = std::getenv("RUDOVAD_CHAOS_SEED");
    const int rounds = roundsText != nullptr ? std::max(1, std::atoi(roundsText)) : 2;
    const uint32_t seed = seedText != nullptr
                              ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 0))
                              : std::random_device{}();
    std::mt19937 random(seed);
    constexpr size_t kBoards = 8;
    // Another body than the boards' image, so that a write stopped half way leaves a mix.
    Bytes body(0x4000);
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    const Bytes image = sim::firmwareImage(body, "T0", {"qorv-mcu", "mcufw_v2.4.2.3"});
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        sim::MachineDesc desc = machineOfModels(std::vector<std::string>(kBoards, "a300"));
        sim::giveDefaultContents(desc);
        for (sim::GpuDesc& gpu : desc.gpus) {
            sim::FirmwareBehaviour& behaviour = gpu.board.firmware;
            behaviour.timing.writePieceBytes = 0x800;  // the image in 9 pieces
            behaviour.timing.writePiecePauseMs = 15;
            behaviour.randomWriteFaults = {static_cast<uint32_t>(random()) | 1u, 1500};
        }
        sim::Machine machine(desc);
        sim::Firmware firmware(machine);
        for (size_t board = 0; board < kBoards; ++board) {
            firmware.setBehaviour(board, desc.gpus[board].board.firmware);  // starts the draws
        }
        std::vector<Bytes> oldRegion, cuInfo, hwInfo;
        for (size_t board = 0; board < kBoards; ++board) {
            oldRegion.push_back(firmware.readFlash(board, kFirmwareFlash, kFirmwareRegion));
            cuInfo.push_back(firmware.readFlash(board, kCuInfoFlash, kBlock));
            hwInfo.push_back(firmware.readFlash(board, kHwInfoFlash, kBlock));
        }
        writeBytes(machine.root() + "/new.bin", image);

        sim::SandboxOptions killed;
        killed.timeoutSeconds = std::uniform_real_distribution<double>(0.2, 8.0)(random);
        sim::RunResult run =
            flashTool(machine,
                      {"write", "--region", "firmware", machine.root() + "/new.bin", "-i", "all",
                       "--yes", "--keep-going", "--timeout", "1"},
                      killed);
        if (std::getenv("RUDOVAD_CHAOS_SHOW") != nullptr) {
            std::printf("%s%s", run.out.c_str(), run.err.c_str());
        }
        // The firmware finishes what it took; then each "verified" must hold.
        for (size_t board = 0; board < kBoards; ++board) {
            for (int i = 0; i < 400 && firmware.writeInProgress(board); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        std::string current;  // the board whose change the lines are about
        for (const std::string& line : linesOf(run.out)) {
            const std::string backupOf =
                "backup of firmware saved to " + stateDir(machine) + "/backups/";
            if (line.rfind(backupOf, 0) == 0) {
                current = line.substr(backupOf.size(), 12);
                current[4] = ':';
                current[7] = ':';
            }
            if (line.rfind("verified: firmware", 0) == 0) {
                ASSERT_FALSE(current.empty()) << run.out;
                const size_t board = std::stoul(current.substr(5, 2), nullptr, 16) - 1;
                EXPECT_EQ(firmware.readFlash(board, kFirmwareFlash, kFirmwareRegion),
                          regionAfterWrite(oldRegion[board], image))
                    << "said verified: " << current << "\n"
                    << run.out;
            }
        }

        // The next run, with the firmware behaving: every unfinished write is put back.
        for (size_t board = 0; board < kBoards; ++board) {
            firmware.setBehaviour(board, sim::FirmwareBehaviour{});
        }
        sim::RunResult restore =
            flashTool(machine, {"restore", "-i", "all", "--yes", "--keep-going", "--timeout", "5"});
        for (size_t board = 0; board < kBoards; ++board) {
            SCOPED_TRACE("board " + std::to_string(board));
            const Bytes now = firmware.readFlash(board, kFirmwareFlash, kFirmwareRegion);
            EXPECT_TRUE(now == oldRegion[board] || now == regionAfterWrite(oldRegion[board], image))
                << run.out << run.err << restore.out << restore.err;
            EXPECT_EQ(firmware.readFlash(board, kCuInfoFlash, kBlock), cuInfo[board]);
            EXPECT_EQ(firmware.readFlash(board, kHwInfoFlash, kBlock), hwInfo[board]);
        }
        std::error_code none;
        for (const auto& entry : std::filesystem::directory_iterator(stateDir(machine), none)) {
            EXPECT_EQ(entry.path().extension(), "") << entry.path() << restore.out << restore.err;
        }
    }
}

}  // namespace
}  // namespace rudovad::test
