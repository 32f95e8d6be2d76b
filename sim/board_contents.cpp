/*
 * Builds what a simulated board contains, namely information blocks, firmware images and telemetry
 * words, with the defaults drawn from a table that has one row per model. Default items are plain
 * key/value lists, which withItem and withoutItem can alter before buildBoardInfoBlock turns them
 * into a block. Images grow by appending, since each CRC covers bytes that must already be final.
 * Telemetry figures from the same table are packed into register words by telemetryRegisters.
 * TelemetryDrift later reads two of those words per GPU from the machine's memory file, once, and
 * its thread keeps rewriting them around these starting values.
 */
#include "sim/board_contents.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "board/board_info_block.h"
#include "board/crc.h"
#include "sim/firmware.h"

namespace rudovad::sim {

namespace {

constexpr uint32_t kBlockSize = 8192;
constexpr uint32_t kDataHeaderSize = 32;
constexpr uint8_t kTextTag = 0;
constexpr uint8_t kNumberTag = 1;

// What differs between the four models' boards.
struct ModelBoard {
    // Not the row index: rows 0 to 3 hold 0, 3, 1 and 2, so use gpuTypeOfModel to get from one to
    // the other.
    uint8_t gpuType;
    const char* memoryType;  // memory type letter
    // Units times memoryUnitSizeGb is the board's memory: 8 units of 2 GB make the 16 GB of the
    // first row.
    uint8_t memoryUnits;
    uint8_t memoryUnitSizeGb;
    const char* memoryChip;
    uint8_t memorySide;
    std::array<uint8_t, 5> displays;  // HDMI, DP, LVDS, DVI, VGA
    const char* productNumber;
    const char* serialPrefix;
    uint16_t subsystemId;
    const char* pcbVersion;
    const char* odmVersion;
    const char* cuVersion;
    uint16_t normalFrequency;  // MHz, per power mode
    uint16_t powersaveFrequency;
    uint16_t performanceFrequency;
    uint16_t dynamicFrequency;
    Telemetry telemetry;
};

constexpr uint16_t kSubsystemVendor = 0x7e3a;
// The board state word: bit 2 says the board finished its start-up.
constexpr uint32_t kBoardReady = 0x0004;
// Register set version 1.4: with a build number, the firmware version shows four parts.
constexpr uint32_t kInterfaceVersion = 0x014;

// The position in this table is the model index, and imageTagOfModel keeps its tags in the same
// order. Rows are initialised by position, down into Telemetry, so reordering fields in either
// struct moves numbers to other fields, often without a compile error.
constexpr ModelBoard kModelBoards[] = {
    // a300, Vestral II: GDDR6 on both sides of a 256-bit bus.
    {0,
     "H",
     8,
     2,
     "K4ZAF325BM-HC14",
     0,
     {1, 3, 0, 0, 0},
     "QV2-A300-16G",
     "QA3",
     0x1001,
     "GA_V1_2",
     "ODM_QV_20240312",
     "CU_1_4",
     1800,
     1000,
     2000,
     1800,
     {8, 2, 14000, 2, 4, 1, 17, 85, 180, kBoardReady, 38, 52, 85, kInterfaceVersion}},
    // a310, Vestral II: the same chip with half the memory.
    {3,
     "H",
     4,
     2,
     "K4ZAF325BM-HC14",
     0,
     {1, 2, 0, 0, 0},
     "QV2-A310-8G",
     "QA31",
     0x1002,
     "GA_V1_0",
     "ODM_QV_20240115",
     "CU_1_4",
     1600,
     900,
     1800,
     1600,
     {4, 2, 14000, 2, 4, 1, 17, 60, 160, kBoardReady, 35, 48, 82, kInterfaceVersion}},
    // a200, Vestral I: LPDDR4X, one side.
    {1,
     "D",
     4,
     2,
     "MT53E1G32D2FW-046",
     1,
     {1, 1, 0, 0, 1},
     "QV1-A200-8G",
     "QA2",
     0x2001,
     "IA_V2_1",
     "ODM_QV_20230905",
     "CU_1_2",
     1200,
     800,
     1300,
     1200,
     {4, 2, 4266, 2, 3, 0x82, 9, 45, 110, kBoardReady, 30, 45, 80, kInterfaceVersion}},
    // a210, Vestral I: LPDDR5 on a 128-bit bus.
    {2,
     "F",
     4,
     2,
     "MT62F1G32D4DR-031",
     0,
     {1, 2, 0, 0, 1},
     "QV1-A210-8G",
     "QA21",
     0x2101,
     "GB_A210_V1_1",
     "ODM_QV_20230620",
     "CU_1_3",
     1200,
     800,
     1250,
     1200,
     {4, 2, 6400, 2, 3, 5, 12, 40, 120, kBoardReady, 32, 46, 78, kInterfaceVersion}},
};

// Registers that drift, and the steps they drift by: the temperature in degrees, power and
// clock with it (a warmer board is a busier one).
constexpr uint32_t kPowerClockRegister = 0x90;      // power bits 0-7, clock steps bits 8-15
constexpr uint32_t kFanTemperatureRegister = 0x9C;  // fan bits 0-7, temperature bits 8-15
// One cycle of 12 steps between -2 and +4 degrees. Neighbours differ by one degree, and so do the
// last and first entries, so the wrap causes no jump.
constexpr int kTemperatureDrift[] = {0, 1, 2, 3, 4, 3, 2, 1, 0, -1, -2, -1};
constexpr int kPowerPerDegree = 3;
constexpr int kClockStepsPerDegree = 2;

// The byte field at shift moved by delta, kept within 0 to 255.
uint32_t withFieldMoved(uint32_t word, uint32_t shift, int delta) {
    // Without the clamp, a sum above 255 would spill into the next field once shifted back, and a
    // negative one would set the bits above it. A power of 250 moved by 12 becomes 255, not 262.
    int value = std::clamp(static_cast<int>((word >> shift) & 0xFF) + delta, 0, 255);
    return (word & ~(0xFFu << shift)) | static_cast<uint32_t>(value) << shift;
}

// Puts the bytes together as little-endian whatever the host's order. A failed or short read
// counts as 0, and the drift then moves around 0.
uint32_t readWord(int fd, uint64_t address) {
    uint8_t bytes[4] = {};
    if (pread(fd, bytes, sizeof bytes, static_cast<off_t>(address)) != sizeof bytes) {
        return 0;
    }
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Uses the byte order readWord expects: 0x0000B455 goes out as 55 B4 00 00. One call writes the
// whole word, so both of its fields change together.
void writeWord(int fd, uint64_t address, uint32_t value) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // A failed write leaves the old value: the drift is cosmetic.
    ssize_t written = pwrite(fd, bytes, sizeof bytes, static_cast<off_t>(address));
    (void)written;
}

// The other functions reach the table through this bounds check; an index of 4 or more throws. The
// reference points into static data and stays valid.
const ModelBoard& modelBoard(uint32_t modelIndex) {
    if (modelIndex >= sizeof kModelBoards / sizeof kModelBoards[0]) {
        throw std::invalid_argument("no board for model row " + std::to_string(modelIndex));
    }
    return kModelBoards[modelIndex];
}

// Serial numbers count up from the PCI bus number, so every board of a machine has its own.
std::string serialNumberOf(const ModelBoard& board, const std::string& bdf) {
    // Drops the separators and puts hexadecimal letters in upper case. For the first model at
    // 0000:01:00.0 the result is QA3, 2403 and 000001000 joined. Two boards of one model differ
    // here only if their addresses do.
    std::string digits;
    for (char c : bdf) {
        if (c != ':' && c != '.') {
            digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return std::string(board.serialPrefix) + "2403" + digits;
}

}  // namespace

std::vector<uint8_t> textValue(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> byteValue(uint8_t value) {
    return {value};
}

// High byte first, unlike the little-endian words of the firmware images: 1800 is 0x0708 and is
// stored as 07 08.
std::vector<uint8_t> bigEndian16Value(uint16_t value) {
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

std::vector<uint8_t> buildBoardInfoBlock(firmware::BoardRegion region,
                                         const std::vector<BoardInfoItem>& items) {
    std::vector<uint8_t> block(kBlockSize, 0);
    if (formatBoardInfoBlock(region, block.data(), kBlockSize) != EntryResult::Ok) {
        throw std::invalid_argument("cannot format board information block " +
                                    std::to_string(firmware::regionNumber(region)));
    }
    // The first entry stands for the data header, which the format code keeps itself.
    uint8_t header[kDataHeaderSize] = {};
    std::vector<BoardInfoEntry> entries = {{"DATA_LENGTH", 0, header, kDataHeaderSize, false}};
    for (const BoardInfoItem& item : items) {
        // The entries borrow the key and value pointers from items, which outlives them. The cast
        // is there because an entry holds a non-const value pointer.
        entries.push_back({item.key.c_str(), item.type, const_cast<uint8_t*>(item.value.data()),
                           static_cast<uint32_t>(item.value.size()), false});
    }
    EntryResult result = storeBoardInfoEntries(region, block.data(), entries.data(),
                                               static_cast<uint32_t>(entries.size()));
    if (result != EntryResult::Ok) {
        throw std::invalid_argument("cannot store the board information entries: code " +
                                    std::to_string(numberOf(result)));
    }
    // An Ok result is not taken as proof that each entry went in. The found flags start out false,
    // so an entry the store did not mark is reported by its key.
    for (const BoardInfoEntry& entry : entries) {
        if (!entry.found) {
            throw std::invalid_argument(std::string("entry not stored: ") + entry.key);
        }
    }
    return block;
}

// Works on a copy, so the caller's list is unchanged. An item already present keeps its place and
// its type tag, while a new one goes to the end as text. If a key occurs twice, the first one
// changes.
std::vector<BoardInfoItem> withItem(std::vector<BoardInfoItem> items, const std::string& key,
                                    std::vector<uint8_t> value) {
    auto found = std::find_if(items.begin(), items.end(),
                              [&](const BoardInfoItem& item) { return item.key == key; });
    if (found != items.end()) {
        found->value = std::move(value);
    } else {
        items.push_back({key, std::move(value), kTextTag});
    }
    return items;
}

std::vector<BoardInfoItem> withoutItem(std::vector<BoardInfoItem> items, const std::string& key) {
    // Removes every item with this key; a key that is absent leaves the list as it was.
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const BoardInfoItem& item) { return item.key == key; }),
                items.end());
    return items;
}

namespace {
void appendLe32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A body of the given size whose bytes are not all alike, as a compiled program's are.
std::vector<uint8_t> imageBody(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> body(size);
    uint32_t state = seed;
    for (uint8_t& byte : body) {
        // A linear congruential generator with unsigned wrap-around: the same size and seed give
        // the same body on each run. The byte comes from bits 16 to 23 because the lowest bits of
        // such a generator repeat after very few steps.
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return body;
}
}  // namespace

// For a 100-byte body and the single text "qorv-vbios", the tag block takes 12 bytes plus 11 for
// the text and its terminator. One byte of padding makes it 24, and the 8-byte trailer brings the
// image to 132.
std::vector<uint8_t> firmwareImage(const std::vector<uint8_t>& body, const std::string& tag,
                                   const std::vector<std::string>& texts) {
    std::vector<uint8_t> image = body;
    size_t tagStart = image.size();
    for (size_t i = 0; i < 4; ++i) {
        // The tag field is always 4 bytes: "T0M" becomes 54 30 4D 00, and a longer tag is cut.
        image.push_back(i < tag.size() ? static_cast<uint8_t>(tag[i]) : 0);
    }
    appendLe32(image, boardCrc32(body.data(), static_cast<int32_t>(body.size())));
    appendLe32(image, static_cast<uint32_t>(body.size()));
    for (const std::string& text : texts) {
        image.insert(image.end(), text.begin(), text.end());
        image.push_back(0);
    }
    // The build tools pad the texts so that the image ends on a 32-bit word, where the
    // library's search for an image's length looks for it.
    while ((image.size() + 8) % 4 != 0) {
        image.push_back(0);
    }
    // Measured after padding and before the trailer, so the length and the CRC below take in the
    // padding but not themselves. The body's CRC lies inside this block, which ties the trailer to
    // the body as well.
    auto tagBlockLength = static_cast<uint32_t>(image.size() - tagStart);
    appendLe32(image, boardCrc32(image.data() + tagStart, static_cast<int32_t>(tagBlockLength)));
    appendLe32(image, tagBlockLength);
    return image;
}

std::vector<uint8_t> firmwareImageOfLength(uint32_t region, const std::string& tag, uint32_t length,
                                           uint8_t seed) {
    // The 12-byte tag block (tag, body CRC, body length) and the 8-byte trailer. A length of 100
    // therefore leaves 80 bytes of body.
    constexpr uint32_t kTagBlockAndTrailer = 20;
    constexpr uint32_t kTagBlockLength = 12;
    std::vector<uint8_t> body(length - kTagBlockAndTrailer);
    for (size_t i = 0; i < body.size(); ++i) {
        // Since 31 is odd, 256 bytes in a row are all different, and another seed changes each
        // byte of the pattern.
        body[i] = static_cast<uint8_t>(i * 31 + seed);
    }
    // Set after the fill, which would overwrite it, and before the body's CRC is taken.
    body[0] = region == 3 ? 0x55 : 0x00;
    body[1] = region == 3 ? 0xAA : 0x01;
    std::vector<uint8_t> image = body;
    for (size_t i = 0; i < 4; ++i) {
        image.push_back(i < tag.size() ? static_cast<uint8_t>(tag[i]) : 0);
    }
    appendLe32(image, boardCrc32(body.data(), static_cast<int32_t>(body.size())));
    appendLe32(image, static_cast<uint32_t>(body.size()));
    // Nothing follows the tag block yet, so the 12 bytes from the end of the body are exactly that
    // block. The arguments are evaluated before the vector grows, so the data pointer is still
    // valid when read.
    appendLe32(image,
               boardCrc32(image.data() + body.size(), static_cast<int32_t>(kTagBlockLength)));
    appendLe32(image, kTagBlockLength);
    return image;
}

std::vector<uint8_t> controllerFirmware(const std::string& tag, const std::string& version,
                                        uint32_t bodySize) {
    // The seed is fixed, so the body depends on its size alone; two versions of equal size differ
    // only after the body.
    std::vector<uint8_t> body = imageBody(bodySize, 2);
    if (body.size() >= 2 && body[0] == 0x55 && body[1] == 0xAA) {
        body[0] = 0;  // that signature belongs to option ROMs
    }
    return firmwareImage(body, tag, {"qorv-mcu", "mcufw_v" + version, "built 2024-03-12"});
}

std::vector<uint8_t> optionRomImage(const std::string& tag, uint32_t major, uint32_t minor,
                                    uint32_t patch, uint32_t bodySize) {
    // At least 64 bytes, so that the version word at bytes 46 and 47 exists even for a small
    // bodySize.
    std::vector<uint8_t> body = imageBody(std::max<uint32_t>(bodySize, 64), 3);
    body[0] = 0x55;
    body[1] = 0xAA;
    // Fields of 5, 6 and 5 bits fill 16 bits; larger numbers lose their high bits, so a major of
    // 32 becomes 0. Version 1.4.2 is 2048 + 128 + 2 = 0x0882, stored as 82 08. It is written
    // before firmwareImage computes the CRC.
    uint32_t version = (major & 31) << 11 | (minor & 63) << 5 | (patch & 31);
    body[46] = static_cast<uint8_t>(version);
    body[47] = static_cast<uint8_t>(version >> 8);
    return firmwareImage(body, tag, {"qorv-vbios"});
}

std::string imageTagOfModel(uint32_t modelIndex) {
    static const char* const kTags[] = {"T0", "T0M", "T1", "T1P"};
    if (modelIndex >= std::size(kTags)) {
        throw std::invalid_argument("no image tag for model row " + std::to_string(modelIndex));
    }
    return kTags[modelIndex];
}

// Each field is masked to its width, so an oversized figure loses its high bits instead of
// disturbing its neighbour. The first model gives 0x28 at 0x70, 0xB455 at 0x90 (clock 180, power
// 85) and 0x3426 at 0x9C (temperature 52, fan 38). The last two words are those TelemetryDrift
// moves.
std::vector<RegisterValue> telemetryRegisters(const Telemetry& t) {
    return {
        {0x70, (t.ddrSingleSize & 0xF) << 4 | (t.ddrCount & 0xF)},
        {0x74, t.memorySpeed & 0xFFFF},
        {0x80, (t.firmwareMajor & 0xFF) << 8 | (t.firmwareMinor & 0xFF)},
        {0x84, (t.firmwarePatch & 0xFF) << 8},
        {0x90, (t.coreClock & 0xFF) << 8 | (t.currentPower & 0xFF)},
        {0x94, t.boardState & 0xFFFF},
        {0x9C, (t.temperature & 0xFF) << 8 | (t.fanSpeed & 0xFF)},
        {0xA8, (t.vddc & 0xFF) << 8},
        {0xAC, t.firmwareBuild & 0xFFFF},
        {0xD8, t.interfaceVersion & 0xFFF},
    };
}

std::vector<BoardInfoItem> defaultControlItems(uint32_t modelIndex) {
    const ModelBoard& board = modelBoard(modelIndex);
    return {
        {"PWR_CTRL_MODE", textValue("f0"), kTextTag},
        {"NORMAL_MODE_FREQ", bigEndian16Value(board.normalFrequency), kNumberTag},
        {"POWERSAVE_MODE_FREQ", bigEndian16Value(board.powersaveFrequency), kNumberTag},
        {"PERFORMANCE_MODE_FREQ", bigEndian16Value(board.performanceFrequency), kNumberTag},
        {"DYN_MODE_MODE_FREQ", bigEndian16Value(board.dynamicFrequency), kNumberTag},
        {"CU_ODM_GEN_VERSION", textValue(board.cuVersion), kTextTag},
    };
}

// The address enters only the serial number, so two boards of one model differ in HW_SN alone.
std::vector<BoardInfoItem> defaultHardwareItems(uint32_t modelIndex, const std::string& bdf) {
    const ModelBoard& board = modelBoard(modelIndex);
    return {
        {"GPU_TYPE", byteValue(board.gpuType), kNumberTag},
        {"HW_MEM_TYPE", textValue(board.memoryType), kTextTag},
        {"HW_MEM_UNIT_NUMS", byteValue(board.memoryUnits), kNumberTag},
        {"HW_MEM_UNIT_SIZE_GB", byteValue(board.memoryUnitSizeGb), kNumberTag},
        {"HW_MEM_CHIP", textValue(board.memoryChip), kTextTag},
        {"HW_MEM_SIDE_FLAG", byteValue(board.memorySide), kNumberTag},
        {"HW_DISPLAY_HDMI_NUMS", byteValue(board.displays[0]), kNumberTag},
        {"HW_DISPLAY_DP_NUMS", byteValue(board.displays[1]), kNumberTag},
        {"HW_DISPLAY_LVDS_NUMS", byteValue(board.displays[2]), kNumberTag},
        {"HW_DISPLAY_DVI_NUMS", byteValue(board.displays[3]), kNumberTag},
        {"HW_DISPLAY_VGA_NUMS", byteValue(board.displays[4]), kNumberTag},
        {"HW_PRODUCT_NUMBER", textValue(board.productNumber), kTextTag},
        {"HW_SN", textValue(serialNumberOf(board, bdf)), kTextTag},
        {"HW_SN_LEGAL", byteValue(1), kNumberTag},
        {"HW_SUBSYSTEM_ID", bigEndian16Value(board.subsystemId), kNumberTag},
        {"HW_SUBSYSTEM_VENDOR_ID", bigEndian16Value(kSubsystemVendor), kNumberTag},
        {"HW_PCB_VERSION", textValue(board.pcbVersion), kTextTag},
        {"HW_ODM_GEN_VERSION", textValue(board.odmVersion), kTextTag},
    };
}

Telemetry defaultTelemetry(uint32_t modelIndex) {
    return modelBoard(modelIndex).telemetry;
}

uint8_t gpuTypeOfModel(uint32_t modelIndex) {
    return modelBoard(modelIndex).gpuType;
}

// An interval of 0 is raised to 1, because the due time in run would otherwise never move ahead
// and the loop would write without pausing.
TelemetryDrift::TelemetryDrift(const Machine& machine, uint32_t intervalMs)
    : intervalMs_(intervalMs == 0 ? 1 : intervalMs) {
    descriptor_ = open(machine.memPath().c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor_ < 0) {
        throw std::runtime_error("cannot open " + machine.memPath() + ": " + std::strerror(errno));
    }
    for (const GpuDesc& gpu : machine.desc().gpus) {
        // Physical addresses serve directly as offsets into the memory file. The registers must
        // hold their starting figures by now, since the base values are read just this once.
        uint64_t block =
            gpu.region0Base + layout::kModels[modelIndexOf(gpu.deviceId)].registerBlock;
        Registers board{block + kPowerClockRegister, block + kFanTemperatureRegister, 0, 0};
        board.basePowerClock = readWord(descriptor_, board.powerClock);
        board.baseFanTemperature = readWord(descriptor_, board.fanTemperature);
        boards_.push_back(board);
    }
    // Started last, when the descriptor and the board list are complete. From here on only the
    // thread reads the list, so it needs no lock.
    thread_ = std::thread([this] { run(); });
}

TelemetryDrift::~TelemetryDrift() {
    // The order matters: the flag ends the loop, the join waits for any write under way, and only
    // then may the descriptor be closed. Closing it earlier could send a late write to a reused
    // descriptor number.
    stop_ = true;
    thread_.join();
    close(descriptor_);
}

void TelemetryDrift::run() {
    constexpr size_t kSteps = sizeof kTemperatureDrift / sizeof kTemperatureDrift[0];
    // Sleeping in short pieces lets the destructor's stop request be seen within about 10 ms, even
    // when the interval is long.
    constexpr auto kPause = std::chrono::milliseconds(10);
    auto next = std::chrono::steady_clock::now();
    for (size_t tick = 0; !stop_;) {
        if (std::chrono::steady_clock::now() < next) {
            std::this_thread::sleep_for(kPause);
            continue;
        }
        // Counted from the previous due time, not from now, so delays do not add up; missed ticks
        // are made up in quick succession.
        next += std::chrono::milliseconds(intervalMs_);
        int drift = kTemperatureDrift[tick++ % kSteps];
        for (const Registers& board : boards_) {
            // Computed from the base values and not from the last written ones, so clamping and
            // rounds of drift never accumulate. At +4 degrees the first model goes from 52 to 56
            // degrees, power from 85 to 97 and clock from 180 to 188 steps.
            uint32_t powerClock = withFieldMoved(board.basePowerClock, 0, kPowerPerDegree * drift);
            powerClock = withFieldMoved(powerClock, 8, kClockStepsPerDegree * drift);
            writeWord(descriptor_, board.powerClock, powerClock);
            writeWord(descriptor_, board.fanTemperature,
                      withFieldMoved(board.baseFanTemperature, 8, drift));
        }
    }
}

}  // namespace rudovad::sim
