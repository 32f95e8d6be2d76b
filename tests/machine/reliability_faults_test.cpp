// One outside component at a time is taken away or made to misbehave on the simulated machine.
// The exported documents still come back whole: exactly the items that component feeds show
// their defaults ("" for items, "0" inside "vpus" and "cores", "[]" or null for "cores"), and
// everything else is as on the sound machine. The maintenance operations, which no exported
// function reaches, run in this process against the machine's firmware and give their codes
// within their bounded waits. Nothing crashes and nothing waits longer than it may.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "board/console.h"
#include "board/physical_memory.h"
#include "common/firmware_contract.h"
#include "common/result_codes.h"
#include "maintenance/maintenance.h"
#include "probe_run.h"
#include "sim/machine.h"
#include "sim/sandbox.h"
#include "tests/board/host_lockstep.h"
#include "tests/maintenance/machine_in_process.h"

namespace rudovad::test {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using sim::MachineDesc;
using sim::MemAccess;

const std::vector<std::string> kSteps = {"info:1048576", "device:1048576", "vendor"};
// Both documents of the two-GPU machine take about 0.15 s, whatever is missing; a fault must
// not turn a document call into a wait.
constexpr double kRunBoundSeconds = 10;

// What a fault gives one value of every GPU: a JSON pointer into the GPU's object of the
// information document or of the summary ("*" stands for every element of an array), and the
// value as JSON text. With prefix, the value is a string the text must start with.
struct Expected {
    bool summary;
    const char* pointer;
    const char* value;
    bool prefix = false;
};

constexpr bool kInfo = false;
constexpr bool kSummary = true;

struct FaultRow {
    const char* what;
    void (*fault)(MachineDesc&);
    MemAccess mem;
    std::vector<Expected> expected;
};

// Items read from the firmware's registers alone, as they read when the registers give 0.
const std::vector<Expected> kZeroRegisterItems = {
    {kInfo, "/static/GPU_DDR_NUM", R"("0")"},
    {kInfo, "/static/GPU_DDR_SINGEL_SIZE", R"("0")"},
    {kInfo, "/static/GPU_MEMORY_SPEED", R"("0")"},
    {kInfo, "/dynamic/GPU_CURRENT_FREQUENCY", R"("0")"},
    {kInfo, "/dynamic/GPU_CURRENT_POWER", R"("0")"},
    {kInfo, "/dynamic/GPU_FAN_SPEED", R"("0")"},
    {kInfo, "/dynamic/GPU_TEMPERATURE", R"("0")"},
    {kInfo, "/dynamic/GPU_VDDC", R"("0.00")"},
};

// Items that need an entry of a board information block: "" without a valid block.
const std::vector<Expected> kBoardInformationItems = {
    {kInfo, "/static/GPU_BUS_WIDTH", R"("")"},
    {kInfo, "/static/GPU_MEMORY_BANDWIDTH", R"("")"},
    {kInfo, "/static/GPU_ODM_VERSION", R"("")"},
    {kInfo, "/static/GPU_PN", R"("")"},
    {kInfo, "/static/GPU_SCREEN_INTERFACE_TYPE", R"("")"},
    {kInfo, "/static/GPU_SN", R"("")"},
    {kInfo, "/static/GPU_SUBSYSTEM_ID", R"("")"},
    {kInfo, "/static/GPU_SUBSYSTEM_VENDOR", R"("")"},
    {kInfo, "/static/GPU_VIDEO_STORAGE", R"("")"},
    {kInfo, "/static/GPU_VIDEO_STORAGE_CHIP", R"("")"},
    {kInfo, "/static/GPU_VIDEO_STORAGE_TYPE", R"("")"},
    {kInfo, "/dynamic/GPU_CURRENT_MEM_FREQUENCY", R"("")"},
    {kInfo, "/dynamic/GPU_USAGE_VIDEO_STORAGE_PERCENT", R"("")"},
};

std::vector<Expected> joined(std::vector<Expected> first, const std::vector<Expected>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Without /dev/mem nothing of the board is read, so no board item has a value: a register that
// was never read is not a 0, and the firmware version is not made of a zero core version.
std::vector<Expected> unreachableBoard() {
    std::vector<Expected> unread;
    for (const Expected& item : kZeroRegisterItems) {
        unread.push_back({item.summary, item.pointer, R"("")"});
    }
    return joined(joined(unread, kBoardInformationItems),
                  {{kInfo, "/static/GPU_FIRMWARE_VERSION", R"("")"},
                   {kSummary, "/firmware_version", R"("")"}});
}

void noFault(MachineDesc&) {}

void withoutLspci(MachineDesc& desc) {
    desc.hasLspci = false;
}

void withoutDpkg(MachineDesc& desc) {
    desc.packages.dpkgRows.reset();
}

void withoutDpkgButWithRpm(MachineDesc& desc) {
    withoutDpkg(desc);
    desc.packages.rpmPackages = std::vector<std::string>{"qorvgpu-kmod-24.1.3-1.el9.x86_64"};
}

void withoutDpkgNorDriverReleaseTime(MachineDesc& desc) {
    withoutDriverReleaseTime(desc);
    withoutDpkg(desc);
}

void withoutDpkgParsechangelogNorDriverReleaseTime(MachineDesc& desc) {
    withoutDriverReleaseTime(desc);
    desc.packages.hasDpkgParsechangelog = false;
}

void withoutDynamicInfo(MachineDesc& desc) {
    desc.driver.dynamicInfo.clear();
}

void withoutStatusFiles(MachineDesc& desc) {
    desc.driver.vendorStatus.reset();
    desc.driver.pvrStatus.reset();
}

void withoutCoreCount(MachineDesc& desc) {
    desc.driver.coreCount.reset();
}

void withoutVpuStatus(MachineDesc& desc) {
    desc.driver.vpuStatus.clear();
}

void withoutDebugfs(MachineDesc& desc) {
    withoutStatusFiles(desc);
    withoutVpuStatus(desc);
}

void withZeroRegisters(MachineDesc& desc) {
    for (sim::GpuDesc& gpu : desc.gpus) {
        gpu.board.registers.clear();
    }
}

void withErasedBoardInformation(MachineDesc& desc) {
    for (sim::GpuDesc& gpu : desc.gpus) {
        gpu.board.boardInfoBlock0.assign(8192, 0xFF);
        gpu.board.boardInfoBlock1.assign(8192, 0xFF);
    }
}

const std::vector<FaultRow>& faultRows() {
    static const std::vector<FaultRow> rows = {
        {"dpkg missing (rpm missing as well)",
         withoutDpkg,
         MemAccess::ReadWrite,
         {{kInfo, "/static/GPU_DRIVER_VERSION", R"("")"}}},
        {"dpkg missing, rpm has the driver",
         withoutDpkgButWithRpm,
         MemAccess::ReadWrite,
         {{kInfo, "/static/GPU_DRIVER_VERSION", R"("qorvgpu-kmod-24.1.3-1.el9.x86_64")"}}},
        {"dpkg missing and no release time from the driver",
         withoutDpkgNorDriverReleaseTime,
         MemAccess::ReadWrite,
         {{kInfo, "/static/GPU_DRIVER_VERSION", R"("")"},
          {kInfo, "/static/GPU_DRIVER_PUBLISH_DATE", R"("")"}}},
        {"dpkg-parsechangelog missing and no release time from the driver",
         withoutDpkgParsechangelogNorDriverReleaseTime,
         MemAccess::ReadWrite,
         {{kInfo, "/static/GPU_DRIVER_PUBLISH_DATE", R"("")"}}},
        {"gpu_dynamic_info missing",
         withoutDynamicInfo,
         MemAccess::ReadWrite,
         {{kInfo, "/static/GPU_FIRMWARE_PUBLISH_DATE", R"("")"},
          {kInfo, "/dynamic/GPU_USAGE_VIDEO_STORAGE_SIZE", R"("")"},
          {kInfo, "/dynamic/GPU_USAGE_VIDEO_STORAGE_PERCENT", R"("")"},
          {kSummary, "/firmware_publish_date", R"("")"}}},
        {"both status files missing",
         withoutStatusFiles,
         MemAccess::ReadWrite,
         {{kInfo, "/cores", "[]"}, {kSummary, "/gpu_utils", R"("[]")"}}},
        {"gpu_core_num missing",
         withoutCoreCount,
         MemAccess::ReadWrite,
         {{kInfo, "/cores", "null"}, {kSummary, "/gpu_utils", R"("null")"}}},
        {"vpu_status files missing",
         withoutVpuStatus,
         MemAccess::ReadWrite,
         {{kInfo, "/vpus/*/VPU_USAGE", R"("0")"}}},
        {"debugfs empty",
         withoutDebugfs,
         MemAccess::ReadWrite,
         {{kInfo, "/vpus/*/VPU_USAGE", R"("0")"},
          {kInfo, "/cores", "[]"},
          {kSummary, "/gpu_utils", R"("[]")"}}},
        {"/dev/mem missing", noFault, MemAccess::Absent, unreachableBoard()},
        {"/dev/mem read-only", noFault, MemAccess::ReadOnly, unreachableBoard()},
        // The information blocks still read, so only the numbers from registers become 0.
        {"register block reads zero", withZeroRegisters, MemAccess::ReadWrite,
         joined(kZeroRegisterItems,
                {{kInfo, "/static/GPU_BUS_WIDTH", R"("0")"},
                 {kInfo, "/static/GPU_MEMORY_BANDWIDTH", R"("0.00")"},
                 {kInfo, "/dynamic/GPU_CURRENT_MEM_FREQUENCY", R"("0")"},
                 {kInfo, "/static/GPU_FIRMWARE_VERSION", R"("0.0.0-firmware_hw-V")", true},
                 {kSummary, "/firmware_version", R"("0.0.0-firmware_hw-V")", true}})},
        // The registers still read, so the firmware's core version stays.
        {"board information blocks erased", withErasedBoardInformation, MemAccess::ReadWrite,
         joined(kBoardInformationItems, {{kInfo, "/static/GPU_FIRMWARE_VERSION", R"("2.")", true},
                                         {kSummary, "/firmware_version", R"("2.")", true}})},
    };
    return rows;
}

struct Outcome {
    ProbeRun run;
    double seconds = 0;
};

Outcome runSteps(void (*fault)(MachineDesc&), MemAccess mem) {
    MachineDesc desc = sim::defaultMachineDesc();
    fault(desc);
    sim::Machine machine(desc);
    sim::SandboxOptions options;
    options.mem = mem;
    options.timeoutSeconds = 60;
    auto started = Clock::now();
    Outcome outcome;
    outcome.run = runProbe(machine, kSteps, options);
    outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return outcome;
}

// Checks that the run ended by itself in time with every step answered.
void expectCompleted(const Outcome& outcome) {
    EXPECT_EQ(outcome.run.exitCode, 0) << outcome.run.err;
    EXPECT_LT(outcome.seconds, kRunBoundSeconds);
    ASSERT_EQ(outcome.run.steps.size(), kSteps.size()) << outcome.run.err;
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(outcome.run.steps[i].at("guardIntact").get<bool>()) << kSteps[i];
    }
}

struct Documents {
    Json info;
    Json summary;
};

Documents documentsOf(const Outcome& outcome) {
    EXPECT_EQ(outcome.run.steps.at(0).at("result"), 0);
    EXPECT_EQ(outcome.run.steps.at(1).at("result"), 0);
    EXPECT_EQ(outcome.run.steps.at(2).at("text"), "qorv");
    return {documentOf(outcome.run.steps.at(0)), documentOf(outcome.run.steps.at(1))};
}

const Documents& soundDocuments() {
    static const Documents documents = [] {
        Outcome outcome = runSteps(noFault, MemAccess::ReadWrite);
        expectCompleted(outcome);
        return documentsOf(outcome);
    }();
    return documents;
}

// The pointers an expectation names in one GPU's object, with "*" taken over its array.
std::vector<Json::json_pointer> expand(const std::string& pointer, const Json& gpu) {
    size_t star = pointer.find("/*");
    if (star == std::string::npos) {
        return {Json::json_pointer(pointer)};
    }
    const Json::json_pointer array(pointer.substr(0, star));
    std::vector<Json::json_pointer> pointers;
    for (size_t i = 0; gpu.contains(array) && i < gpu.at(array).size(); ++i) {
        pointers.emplace_back(pointer.substr(0, star) + "/" + std::to_string(i) +
                              pointer.substr(star + 2));
    }
    return pointers;
}

// The sound machine's GPU object with the fault's values put in. Every expected value must
// differ from the sound one, so the row shows the fault and not what was there anyway.
Json withFaultValues(const Json& sound, const Json& actual, const std::vector<Expected>& expected,
                     bool summary) {
    Json result = sound;
    for (const Expected& item : expected) {
        if (item.summary != summary) {
            continue;
        }
        const Json value = Json::parse(item.value);
        std::vector<Json::json_pointer> pointers = expand(item.pointer, sound);
        EXPECT_FALSE(pointers.empty()) << item.pointer;
        for (const Json::json_pointer& pointer : pointers) {
            SCOPED_TRACE(pointer.to_string());
            if (!item.prefix) {
                EXPECT_NE(sound.at(pointer), value) << "the sound machine has this value already";
                result[pointer] = value;
                continue;
            }
            const std::string start = value.get<std::string>();
            if (!actual.contains(pointer) || !actual.at(pointer).is_string()) {
                ADD_FAILURE() << "no text here";
                continue;
            }
            const std::string text = actual.at(pointer).get<std::string>();
            EXPECT_EQ(text.compare(0, start.size(), start), 0) << text;
            EXPECT_NE(sound.at(pointer), actual.at(pointer));
            result[pointer] = actual.at(pointer);
        }
    }
    return result;
}

void expectDocument(const Json& sound, const Json& actual, const std::vector<Expected>& expected,
                    bool summary) {
    ASSERT_TRUE(actual.is_array());
    ASSERT_EQ(actual.size(), sound.size());
    for (size_t gpu = 0; gpu < actual.size(); ++gpu) {
        SCOPED_TRACE("GPU " + std::to_string(gpu));
        EXPECT_EQ(actual[gpu], withFaultValues(sound[gpu], actual[gpu], expected, summary));
    }
}

TEST(ReliabilityFaults, EachMissingOrFaultyComponentGivesItsDefaultsAndNothingElse) {
    const Documents& sound = soundDocuments();
    ASSERT_EQ(sound.info.size(), 2u);
    for (const FaultRow& row : faultRows()) {
        SCOPED_TRACE(row.what);
        Outcome outcome = runSteps(row.fault, row.mem);
        expectCompleted(outcome);
        if (outcome.run.steps.size() != kSteps.size()) {
            continue;
        }
        Documents documents = documentsOf(outcome);
        expectDocument(sound.info, documents.info, row.expected, kInfo);
        expectDocument(sound.summary, documents.summary, row.expected, kSummary);
    }
}

TEST(ReliabilityFaults, WithoutLspciNoGpuIsFoundAndBuffersStayZero) {
    Outcome outcome = runSteps(withoutLspci, MemAccess::ReadWrite);
    expectCompleted(outcome);
    ASSERT_EQ(outcome.run.steps.size(), kSteps.size());
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(outcome.run.steps[i].at("result"), 1) << kSteps[i];
        EXPECT_TRUE(outcome.run.steps[i].at("zeroFilled").get<bool>()) << kSteps[i];
    }
    EXPECT_TRUE(outcome.run.steps[2].at("text").is_null());
}

// ---- The maintenance operations against a misbehaving firmware. ----

constexpr const char* kBoard = "0000:03:00.0";  // the first board of the demo machine
constexpr uint32_t kRetries = 2;                // one-second completion polls
constexpr uint32_t kCommandSeconds = 1;
constexpr double kConsoleIdleSeconds = kConsoleIdleLimitMilliseconds / 1000.0;
// The host waits 1000 polls of 10 ms for a busy log ring, then takes it.
constexpr double kRingWaitSeconds = 10;
// Room for posting a request (1 ms a byte), start-up and a loaded machine.
constexpr double kSlack = 2.5;
constexpr const char* kHeldLog = "held by the firmware";

enum class Board { Sound, Unreachable };  // Unreachable: no /dev/mem for the library

// code is the number the operation gave, whichever family of operations it belongs to.
struct Done {
    int32_t code;
    bool outputRight;         // the caller's buffer holds what the operation must leave there
    std::string output = "";  // the start of it, for the failure message
};

// Lockstep: the operation's every physical memory access waits for one firmware pass, as a
// real controller answers a console acknowledgement at once (see host_lockstep.h); without it a
// loaded machine lets the host see a byte twice.
enum class Pace { Free, Lockstep };

struct FirmwareRow {
    const char* what;
    void (*misbehave)(sim::BoardDesc&);
    bool firmwareRuns;
    Board board;
    Pace pace;
    Done (*operation)();
    int32_t code;
    double minSeconds;
    double maxSeconds;
};

void neverCompletes(sim::BoardDesc& board) {
    board.firmware.completionFault = sim::CompletionFault::NeverComplete;
}

void completesWithAnUnknownCode(sim::BoardDesc& board) {
    board.firmware.completionFault = sim::CompletionFault::WrongCode;
    board.firmware.wrongCompletionCode = 0xE;
}

// 5 is the code that ends a write, 7 the one that ends a read.
void completesWithTheWriteCode(sim::BoardDesc& board) {
    completesWithAnUnknownCode(board);
    board.firmware.wrongCompletionCode = firmware::kWriteDoneCode;
}

void completesWithTheReadCode(sim::BoardDesc& board) {
    completesWithAnUnknownCode(board);
    board.firmware.wrongCompletionCode = firmware::kReadDoneCode;
}

void keepsTheRingBusy(sim::BoardDesc& board) {
    board.firmware.keepRingBusy = true;
    board.firmware.initialLog = {kHeldLog};
}

void streamsWithoutEnd(sim::BoardDesc& board) {
    board.firmware.streamEnd = sim::StreamEnd::Never;
    board.firmware.consoleStreamText = "partial";
}

void behavesWell(sim::BoardDesc&) {}

bool allZero(const std::vector<uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0; });
}

// A read of board information block 1: the buffer is cleared first and must stay so.
Done readBlock() {
    std::vector<uint8_t> buffer(firmware::sizeOfRegion(firmware::BoardRegion::HwInfoBlock), 0xAA);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    BoardResult code =
        maintenance::readRegion(BoardRegion::HwInfoBlock, buffer.data(), length, kBoard, kRetries);
    return {numberOf(code), allZero(buffer)};
}

Done eraseBlock() {
    return {numberOf(maintenance::eraseRegion(BoardRegion::HwInfoBlock, kBoard, kRetries)), true};
}

// The ring text as the library copies it; the code is 0 when it read text (1 for none).
Done readLog() {
    std::vector<char> text(firmware::kRingDataSize, 0);
    uint32_t count = 0;
    ConsoleResult code = maintenance::deviceLogRead(text.data(), static_cast<uint32_t>(text.size()),
                                                    kBoard, nullptr, count);
    const std::string log(text.data(), std::min<size_t>(count, text.size()));
    return {code == ConsoleResult::Ok && count == 0 ? 1 : numberOf(code),
            log.find(kHeldLog) != std::string::npos};
}

Done readConsoleStream() {
    char text[256];
    std::memset(text, 0x5A, sizeof text);
    ConsoleResult code = maintenance::deviceConsoleRead(text, sizeof text, kBoard, true);
    return {numberOf(code), std::strncmp(text, "partial", 7) == 0, std::string(text, 16)};
}

Done readConsoleStreamOfNothing() {
    char text[256] = {};
    ConsoleResult code = maintenance::deviceConsoleRead(text, sizeof text, kBoard, true);
    return {numberOf(code), text[0] == '\0'};
}

// A time-out leaves the output as it was; a command on a board that reads zeros gives 0 with
// an empty output.
Done runCommand() {
    std::vector<char> output(firmware::kRingDataSize, 'x');
    ConsoleResult code = maintenance::deviceConsoleCommand(
        "version", output.data(), static_cast<uint32_t>(output.size()), kBoard, kCommandSeconds);
    return {numberOf(code), code == ConsoleResult::TimedOut ? output[0] == 'x' : output[0] == '\0'};
}

const FirmwareRow kFirmwareRows[] = {
    {"never completes a read", neverCompletes, true, Board::Sound, Pace::Free, readBlock,
     numberOf(BoardResult::TimedOut), kRetries, kRetries + kSlack},
    {"never completes an erase", neverCompletes, true, Board::Sound, Pace::Free, eraseBlock,
     numberOf(BoardResult::OutcomeUnknown), kRetries, kRetries + kSlack},
    {"completes a read with an unknown code", completesWithAnUnknownCode, true, Board::Sound,
     Pace::Free, readBlock, numberOf(BoardResult::TransferRefused), 0, kSlack},
    {"completes a read with the write code", completesWithTheWriteCode, true, Board::Sound,
     Pace::Free, readBlock, numberOf(BoardResult::TransferRefused), 0, kSlack},
    {"completes an erase with the read code", completesWithTheReadCode, true, Board::Sound,
     Pace::Free, eraseBlock, numberOf(BoardResult::TransferRefused), 0, kSlack},
    {"keeps the log ring busy", keepsTheRingBusy, true, Board::Sound, Pace::Free, readLog, 0,
     kRingWaitSeconds, kRingWaitSeconds + kSlack},
    {"streams console text without end", streamsWithoutEnd, true, Board::Sound, Pace::Lockstep,
     readConsoleStream, numberOf(ConsoleResult::TimedOut), kConsoleIdleSeconds,
     kConsoleIdleSeconds + kSlack},
    {"does not run: a console command times out", behavesWell, false, Board::Sound, Pace::Free,
     runCommand, numberOf(ConsoleResult::TimedOut), kCommandSeconds, kCommandSeconds + kSlack},
    {"does not run: a read times out", behavesWell, false, Board::Sound, Pace::Free, readBlock,
     numberOf(BoardResult::TimedOut), kRetries, kRetries + kSlack},
    {"unreachable board: the mailbox cannot be mapped", behavesWell, true, Board::Unreachable,
     Pace::Free, readBlock, numberOf(BoardResult::TransferRefused), 0, kSlack},
    {"unreachable board: a console command finds nothing pending", behavesWell, true,
     Board::Unreachable, Pace::Free, runCommand, 0, 0, kSlack},
    {"unreachable board: the console stream gives up when idle", behavesWell, true,
     Board::Unreachable, Pace::Free, readConsoleStreamOfNothing, numberOf(ConsoleResult::TimedOut),
     kConsoleIdleSeconds, kConsoleIdleSeconds + kSlack},
};

// Names the row in test listings instead of its bytes.
void PrintTo(const FirmwareRow& row, std::ostream* out) {
    *out << row.what;
}

class ReliabilityFirmwareFaults : public ::testing::TestWithParam<FirmwareRow> {};

TEST_P(ReliabilityFirmwareFaults, MaintenanceOperationGivesItsCodeWithinItsBound) {
    const FirmwareRow& row = GetParam();
    MachineDesc desc = sim::defaultMachineDesc();
    row.misbehave(desc.gpus.at(0).board);
    testing::MachineInProcess machine(desc, row.firmwareRuns);
    ASSERT_TRUE(maintenance::boardExists(kBoard));
    if (row.board == Board::Unreachable) {
        machine.world.pointAt(machine.machine.root() + "/no-such-memory");
    }
    auto started = Clock::now();
    Done done{-1, false};
    if (row.pace == Pace::Lockstep && machine.firmware != nullptr) {
        EXPECT_GT(testing::runInLockstep(*machine.firmware, [&] { done = row.operation(); }), 0u);
    } else {
        done = row.operation();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(done.code, row.code);
    EXPECT_TRUE(done.outputRight) << done.output;
    EXPECT_GE(seconds, row.minSeconds * 0.95);
    EXPECT_LE(seconds, row.maxSeconds);
}

std::string rowName(const ::testing::TestParamInfo<FirmwareRow>& info) {
    std::string name;
    for (const char* c = info.param.what; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += *c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Firmware, ReliabilityFirmwareFaults, ::testing::ValuesIn(kFirmwareRows),
                         rowName);

}  // namespace
}  // namespace rudovad::test
