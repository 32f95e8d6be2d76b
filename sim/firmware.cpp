/*
 * Plays the firmware side of a GPU's mailbox over a memory file shared with the host. The
 * constructor writes each board's contents to the file, maps the registers and windows, and starts
 * a thread last. On each pass that thread takes a rung doorbell or applies the next piece of a
 * running write, then posts a due completion, flushes the log ring and advances the console
 * stream. Flash contents live in ordinary memory and reach the host through the transfer windows.
 * One mutex guards the board state between the thread and the public methods, while the host is
 * synchronised with through register and ring words alone.
 */
#include "sim/firmware.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include "sim/machine.h"

namespace rudovad::sim {

namespace {

using namespace layout;
using Clock = std::chrono::steady_clock;

// What a write request draws when random write faults are on.
enum class WriteFault { None, Refused, Late, StopsHalfWay };

// The header is seven big-endian words: device ID, header length, payload CRC, payload length,
// flash offset, transfer length, and the CRC of the 24 bytes before it.
constexpr uint32_t kHeaderLength = 28;
// 228 + 28 = 256, so a read request's header ends just where the data of the small window begins.
constexpr uint32_t kReadRequestAt = 228;
constexpr uint32_t kWritePayloadAt = 28;
constexpr uint32_t kReadDataAt = 256;
constexpr uint32_t kReadDone = 7;
constexpr uint32_t kWriteDone = 5;
constexpr uint32_t kRequestRefused = 0xE;
constexpr uint32_t kReadRequestBit = 1u << 15;
constexpr uint32_t kWriteRequestBit = 1u << 14;
constexpr uint32_t kConsoleCommandCode = 2048;
constexpr uint32_t kConsoleStreamCode = 32;
constexpr uint32_t kCompletionBits = 0xF01;  // code in bits 8-11, flag in bit 0
// This is also the flag bit within kCompletionBits. A stream's end sets it and leaves the code
// bits as they are.
constexpr uint32_t kStreamEndBit = 0x1;
constexpr uint32_t kByteWaitingBit = 0x80;
// Any other value counts as an acknowledgement, so the host cannot acknowledge with this one.
constexpr uint32_t kAckSentinel = 0xFFFFFFFF;  // the host's acknowledgement replaces it
constexpr auto kIdlePause = std::chrono::microseconds(200);
constexpr auto kAckSpinLimit = std::chrono::seconds(1);

// The mailbox's CRC: reflected polynomial 0x04C11DB7, initial value 0, no final XOR.
uint32_t mailboxCrc(const uint8_t* data, size_t length) {
    // With a start of 0 and no final XOR, an empty payload has the CRC 0. The common zlib CRC-32
    // uses the same polynomial but gives different results.
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The constant is the polynomial with its bits reversed, to match shifting out the
            // lowest bit first.
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return crc;
}

uint32_t bigEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The address must be a multiple of four. The sequentially consistent order matters too: data
// copied into a window before a status store is there once the host sees the new status.
uint32_t load32(const uint8_t* p) {
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(p), __ATOMIC_SEQ_CST);
}
void store32(uint8_t* p, uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(p), value, __ATOMIC_SEQ_CST);
}

uint64_t region0Span(const ModelLayout& model) {
    // The two blocks can lie in either order, so the span runs to whichever ends later; the 4 is
    // the size of the doorbell word.
    return std::max<uint64_t>(model.registerBlock + kRegisterSpan,
                              model.doorbellBlock + model.doorbell.offset + 4);
}

const ModelLayout& modelOf(uint32_t modelIndex) {
    if (modelIndex >= kModels.size()) {
        throw std::invalid_argument("unknown model row " + std::to_string(modelIndex));
    }
    return kModels[modelIndex];
}

void writeAt(int fd, uint64_t address, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // pwrite may take fewer bytes than asked, so the rest is tried again from the new position. A
    // result of 0 counts as a failure, as the loop would otherwise not end.
    while (length > 0) {
        ssize_t written = pwrite(fd, bytes, length, static_cast<off_t>(address));
        if (written <= 0) {
            throw std::runtime_error(std::string("cannot write the memory file: ") +
                                     std::strerror(errno));
        }
        bytes += written;
        address += static_cast<uint64_t>(written);
        length -= static_cast<size_t>(written);
    }
}

// Grows the file but does not shrink it, so existing contents stay and the new part reads as
// zeros. The length matters because touching a mapped page beyond the file's end raises SIGBUS.
void growTo(int fd, uint64_t size) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        throw std::runtime_error("cannot stat the memory file");
    }
    if (static_cast<uint64_t>(info.st_size) < size &&
        ftruncate(fd, static_cast<off_t>(size)) != 0) {
        throw std::runtime_error("cannot grow the memory file");
    }
}

std::string consoleAnswer(const std::string& command, const FirmwareBehaviour& behaviour) {
    if (command == "version") {
        return behaviour.versionText + "\n";
    }
    if (command == "help") {
        return "commands: echo TEXT, help, version\n";
    }
    // The space belongs to the match: "echo hi" answers "hi", while a bare "echo" is an unknown
    // command.
    if (command.rfind("echo ", 0) == 0) {
        return command.substr(5) + "\n";
    }
    return "unknown command: " + command + "\n";
}

}  // namespace

// All state of one simulated board. Once the thread runs it is used under the Firmware's mutex.
// The mappings here are copies; Firmware keeps its own list and unmaps from that.
struct Firmware::Board {
    uint32_t modelIndex = 0;
    std::array<uint64_t, 2> regionAddress{};
    const ModelLayout* model = nullptr;
    Mapping registers;  // the register block
    Mapping doorbells;  // the word holding the doorbell
    Mapping windows;    // the second region from the transfer window to the large one's end
    FirmwareBehaviour behaviour;
    // Kept outside the memory file, so the host sees changes to it through read requests and the
    // mirrored board info blocks.
    std::vector<uint8_t> flash;
    // Text waits here until the ring is free.
    std::deque<std::string> pendingLog;
    MailboxRecord last;
    uint32_t served = 0;
    std::string lastCommand;

    // One completion can be pending at a time; a new transfer request drops it.
    bool completionPending = false;
    Clock::time_point completionAt;
    uint32_t completionCode = 0;
    uint32_t extraDelayMs = 0;  // the drawn lateness of the current write's completion

    // The sequence the random write faults are drawn from, started by setBehaviour.
    std::minstd_rand faultDraws;

    WriteFault drawWriteFault() {
        // Seed 0 turns the faults off without using up a draw. With another seed the same series
        // of writes meets the same faults again.
        if (behaviour.randomWriteFaults.seed == 0) {
            return WriteFault::None;
        }
        switch (faultDraws() % 4) {
            case 1:
                return WriteFault::Refused;
            case 2:
                return WriteFault::Late;
            case 3:
                // Only a write in pieces can stop half way; otherwise it goes through.
                return behaviour.timing.writePieceBytes != 0 ? WriteFault::StopsHalfWay
                                                             : WriteFault::None;
            default:
                return WriteFault::None;
        }
    }
    uint32_t drawDelayMs() {
        const uint32_t most = behaviour.randomWriteFaults.maxDelayMs;
        // The upper bound is included: a maximum of 5 gives 0 to 5 ms.
        return most == 0 ? 0 : static_cast<uint32_t>(faultDraws() % (most + 1));
    }
    // 1 to 8 pieces: early enough to stop in the middle of any region's write.
    uint32_t drawStop() { return 1 + static_cast<uint32_t>(faultDraws() % 8); }

    // A write being applied in pieces, from the payload as the firmware took it.
    struct PiecedWrite {
        // While set, serviceBoard leaves the doorbell alone, so a second write cannot replace this
        // one.
        bool active = false;
        std::vector<uint8_t> payload;
        uint32_t flashOffset = 0;
        size_t applied = 0;  // bytes
        uint32_t pieces = 0;
        uint32_t stopsAfterPieces = 0;  // 0: as the timing says; else drawn for this write
        Clock::time_point nextPieceAt;
        bool completes = true;
        uint32_t code = 0;
    } write;

    // Offering puts out a byte and moves to AwaitAck, and the acknowledgement leads back to
    // Offering. After the last byte the stream goes to Idle, or to EndPending first when its end
    // is to come late.
    enum class Stream { Idle, Offering, AwaitAck, EndPending } stream = Stream::Idle;
    std::string streamText;
    size_t streamPosition = 0;
    Clock::time_point offeredAt;
    Clock::time_point streamEndAt;

    Clock::time_point nextLogLine;
    uint32_t logLineNumber = 0;

    uint8_t* reg(uint32_t offset) const {
        return registers.at(regionAddress[0] + model->registerBlock + offset);
    }
    uint8_t* doorbellWord() const {
        return doorbells.at(regionAddress[0] + model->doorbellBlock + model->doorbell.offset);
    }
    // The offset counts from the start of the second region and must not lie below
    // kTransferWindow, where the mapping begins.
    uint8_t* window(uint64_t offset) const { return windows.at(regionAddress[1] + offset); }
    uint8_t* ring(uint32_t offset) const { return window(kLogRing + offset); }

    void setStatusBits(uint32_t clear, uint32_t set) const {
        // Clearing comes before setting, so a bit named in both ends up set, and bits named in
        // neither keep their value.
        store32(reg(kStatus), (load32(reg(kStatus)) & ~clear) | set);
    }

    // Appends text at the write position; the oldest byte goes when the ring is full.
    void writeRing(const std::string& text) const {
        // The host can write these words too, so the remainder keeps both positions inside the
        // ring whatever they hold.
        uint32_t start = load32(ring(kRingStart)) % kRingDataSize;
        uint32_t end = load32(ring(kRingEnd)) % kRingDataSize;
        for (char c : text) {
            *ring(kRingData + end) = static_cast<uint8_t>(c);
            end = (end + 1) % kRingDataSize;
            // Equal positions mean an empty ring, so one byte stays unused and the ring holds at
            // most kRingDataSize - 1 characters.
            if (end == start) {
                start = (start + 1) % kRingDataSize;
            }
        }
        // The positions are stored after the text, so a host that sees the new end finds the bytes
        // already there.
        store32(ring(kRingStart), start);
        store32(ring(kRingEnd), end);
    }

    // Copies both blocks in full, wherever the last write landed, so callers need not work out
    // whether it touched them.
    void mirrorBoardInfoBlocks() const {
        std::memcpy(window(kCuInfoWindow), flash.data() + kCuInfoFlashOffset, kBoardInfoBlockSize);
        std::memcpy(window(kHwInfoWindow), flash.data() + kHwInfoFlashOffset, kBoardInfoBlockSize);
    }
};

void writeBoardContents(const std::string& memPath, const FirmwareBoard& board) {
    const ModelLayout& model = modelOf(board.modelIndex);
    int fd = open(memPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + memPath + ": " + std::strerror(errno));
    }
    try {
        // The file must reach the end of both regions before the constructor maps them.
        growTo(fd, std::max(board.regionAddress[0] + region0Span(model),
                            board.regionAddress[1] + kRegion1Span));
        uint64_t registers = board.regionAddress[0] + model.registerBlock;
        for (const RegisterValue& word : board.board.registers) {
            uint8_t bytes[4];
            for (int i = 0; i < 4; ++i) {
                // Lowest byte first: 0x12345678 is written as 78 56 34 12.
                bytes[i] = static_cast<uint8_t>(word.value >> (8 * i));
            }
            writeAt(fd, registers + word.offset, bytes, sizeof(bytes));
        }
        const std::pair<const std::vector<uint8_t>*, uint64_t> windows[] = {
            {&board.board.boardInfoBlock0, kCuInfoWindow},
            {&board.board.boardInfoBlock1, kHwInfoWindow},
        };
        for (const auto& [block, offset] : windows) {
            // A longer block is cut to the window's size; a shorter one leaves the remaining bytes
            // as the file had them.
            size_t length = std::min<size_t>(block->size(), kBoardInfoBlockSize);
            if (length > 0) {
                writeAt(fd, board.regionAddress[1] + offset, block->data(), length);
            }
        }
    } catch (...) {
        // The helpers above report failure by throwing, and the descriptor has no owner that would
        // close it.
        close(fd);
        throw;
    }
    close(fd);
}

// The result is the row that modelOf accepts. An unknown ID throws, since no layout could be
// chosen for it.
uint32_t modelIndexOf(const std::string& deviceId) {
    for (uint32_t i = 0; i < kModels.size(); ++i) {
        if (deviceId == kModels[i].deviceId) {
            return i;
        }
    }
    throw std::invalid_argument("unknown device ID " + deviceId);
}

namespace {
// Keeps the order of the machine's GPUs, so a GPU's position there is the board number the public
// methods take.
std::vector<FirmwareBoard> boardsOf(const Machine& machine) {
    std::vector<FirmwareBoard> boards;
    for (const GpuDesc& gpu : machine.desc().gpus) {
        boards.push_back(
            {modelIndexOf(gpu.deviceId), {gpu.region0Base, gpu.region1Base}, gpu.board});
    }
    return boards;
}
}  // namespace

Firmware::Firmware(const Machine& machine) : Firmware(machine.memPath(), boardsOf(machine)) {}

Firmware::Firmware(const std::string& memPath, std::vector<FirmwareBoard> boards) {
    // All boards are written before any is mapped, so that the file already has its full length in
    // mapSpan.
    for (const FirmwareBoard& board : boards) {
        writeBoardContents(memPath, board);
    }
    // Opened without O_CREAT, because writing the boards created the file; with an empty list it
    // must exist beforehand.
    descriptor_ = open(memPath.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor_ < 0) {
        throw std::runtime_error("cannot open " + memPath + ": " + std::strerror(errno));
    }
    try {
        for (FirmwareBoard& desc : boards) {
            auto board = std::make_unique<Board>();
            board->modelIndex = desc.modelIndex;
            board->regionAddress = desc.regionAddress;
            board->model = &modelOf(desc.modelIndex);
            const ModelLayout& model = *board->model;
            board->registers =
                mapSpan(desc.regionAddress[0] + model.registerBlock, kRegisterSpan, true);
            board->doorbells = mapSpan(
                desc.regionAddress[0] + model.doorbellBlock + model.doorbell.offset, 4, true);
            // Not prefaulted, unlike the two register mappings, so its pages are brought in as
            // they are used.
            board->windows = mapSpan(desc.regionAddress[1] + kTransferWindow,
                                     kRegion1Span - kTransferWindow, false);
            board->behaviour = desc.board.firmware;
            board->faultDraws.seed(board->behaviour.randomWriteFaults.seed);
            // Erased flash reads as 0xFF, so parts with no given content look erased.
            board->flash.assign(kFlashSize, 0xFF);
            const std::pair<const std::vector<uint8_t>*, uint32_t> blocks[] = {
                {&desc.board.boardInfoBlock0, kCuInfoFlashOffset},
                {&desc.board.boardInfoBlock1, kHwInfoFlashOffset},
            };
            // The same blocks went to the windows in writeBoardContents, so that flash and windows
            // start out alike.
            for (const auto& [block, offset] : blocks) {
                std::copy_n(block->begin(), std::min<size_t>(block->size(), kBoardInfoBlockSize),
                            board->flash.begin() + offset);
            }
            for (const FlashContent& content : desc.board.flash) {
                size_t room = content.offset < kFlashSize ? kFlashSize - content.offset : 0;
                // Content that runs past the end of the flash is cut there. Later entries
                // overwrite earlier ones and the board info blocks.
                std::copy_n(content.bytes.begin(), std::min(room, content.bytes.size()),
                            board->flash.begin() + content.offset);
            }
            // An existing memory file may hold old positions, so the ring is emptied before the
            // initial log goes in.
            store32(board->ring(kRingStart), 0);
            store32(board->ring(kRingEnd), 0);
            for (const std::string& line : board->behaviour.initialLog) {
                board->writeRing(line + "\n");
            }
            if (board->behaviour.keepRingBusy) {
                store32(board->ring(kRingControl), load32(board->ring(kRingControl)) | 1);
            }
            // With a log interval set, the first tick is therefore due on the first pass.
            board->nextLogLine = Clock::now();
            boards_.push_back(std::move(board));
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so what was mapped so far is
        // released here.
        for (const Mapping& mapping : mappings_) {
            munmap(mapping.base, mapping.length);
        }
        close(descriptor_);
        throw;
    }
    // Started last, so that the thread finds the list of boards complete.
    thread_ = std::thread([this] { serve(); });
}

Firmware::~Firmware() {
    // The thread must have ended before the unmapping below, or it would touch pages that are
    // gone. A write still in pieces is abandoned.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    for (const Mapping& mapping : mappings_) {
        munmap(mapping.base, mapping.length);
    }
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

// mmap needs an offset on a page boundary, so the start is rounded down and the length grows to
// match. With 4096-byte pages, address 0x1234 and length 4 map 0x238 bytes from 0x1000.
Firmware::Mapping Firmware::mapSpan(uint64_t physical, size_t length, bool prefault) {
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint64_t start = physical & ~(page - 1);
    size_t total = static_cast<size_t>(physical - start) + length;
    void* base =
        mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED | (prefault ? MAP_POPULATE : 0),
             descriptor_, static_cast<off_t>(start));
    if (base == MAP_FAILED) {
        throw std::runtime_error(std::string("cannot map the memory file: ") +
                                 std::strerror(errno));
    }
    Mapping mapping{static_cast<uint8_t*>(base), total, start};
    mappings_.push_back(mapping);
    // The register pages are written at once, so that the console stream never waits for a
    // first-write fault while the host maps and unmaps the same pages in a tight loop.
    for (size_t at = 0; prefault && at < total; at += page) {
        // An atomic OR with 0 counts as a write but keeps the word's value, even if the host
        // changes it at the same moment.
        __atomic_fetch_or(reinterpret_cast<uint32_t*>(mapping.base + at), 0u, __ATOMIC_SEQ_CST);
    }
    return mapping;
}

// Takes effect from the next pass. Seeding again restarts the fault sequence, so setting the same
// seed twice repeats the same draws. A completion already scheduled keeps its time.
void Firmware::setBehaviour(size_t board, const FirmwareBehaviour& behaviour) {
    std::lock_guard<std::mutex> lock(mutex_);
    Board& target = *boards_.at(board);
    target.behaviour = behaviour;
    target.faultDraws.seed(behaviour.randomWriteFaults.seed);
    if (behaviour.keepRingBusy) {
        store32(target.ring(kRingControl), load32(target.ring(kRingControl)) | 1);
    }
}

// The text goes into the ring as given, with no line end added, on a later pass when the ring is
// free.
void Firmware::appendLog(size_t board, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    boards_.at(board)->pendingLog.push_back(text);
}

// Interval ticks use the same queue, so they can hold this back as well.
bool Firmware::logWritten(size_t board) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boards_.at(board)->pendingLog.empty();
}

std::vector<uint8_t> Firmware::readFlash(size_t board, uint32_t offset, uint32_t length) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<uint8_t>& flash = boards_.at(board)->flash;
    // Subtracting instead of adding avoids a 32-bit wrap-around. An offset at the very end is
    // accepted with length 0.
    if (offset > flash.size() || length > flash.size() - offset) {
        throw std::out_of_range("flash range");
    }
    return std::vector<uint8_t>(flash.begin() + offset, flash.begin() + offset + length);
}

// Changes the flash directly, without a mailbox request; the board info windows are not refreshed
// here.
void Firmware::writeFlash(size_t board, uint32_t offset, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t>& flash = boards_.at(board)->flash;
    if (offset > flash.size() || bytes.size() > flash.size() - offset) {
        throw std::out_of_range("flash range");
    }
    std::copy(bytes.begin(), bytes.end(), flash.begin() + offset);
}

// The count stays after the write has ended and starts again with the next write in pieces. A
// write done in one go leaves it unchanged.
uint32_t Firmware::writePiecesApplied(size_t board) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boards_.at(board)->write.pieces;
}

// Turns false once the last piece is applied or the write stops half way; the completion may still
// be to come.
bool Firmware::writeInProgress(size_t board) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boards_.at(board)->write.active;
}

// The record is made when the request is taken, so it can be seen before the completion reaches
// the status register.
MailboxRecord Firmware::lastRequest(size_t board) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boards_.at(board)->last;
}

// Counts every doorbell taken, including console commands and refused or unknown requests.
uint32_t Firmware::requestsServed(size_t board) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boards_.at(board)->served;
}

std::string Firmware::lastCommand(size_t board) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boards_.at(board)->lastCommand;
}

// Runs one pass in the caller's thread, under the same lock as the background loop.
void Firmware::serviceOnce() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& board : boards_) {
        serviceBoard(*board);
    }
}

void Firmware::serve() {
    while (!stop_) {
        bool streaming = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& board : boards_) {
                // The call stands before the "||" on purpose: the other way round, one streaming
                // board would keep the boards after it from being serviced.
                streaming = serviceBoard(*board) || streaming;
            }
        }
        // While a byte waits for its acknowledgement the loop spins: the host polls the
        // status again right after acknowledging, and must not see the old byte twice.
        if (!streaming) {
            // The lock is released by now, so other threads can reach the boards during the pause.
            std::this_thread::sleep_for(kIdlePause);
        }
    }
}

// One pass over a board. The result says whether a stream wants the loop to go on without a pause.
bool Firmware::serviceBoard(Board& board) {
    // Set again on each pass, as the host may have cleared the bit since the last one.
    if (board.behaviour.keepRingBusy) {
        store32(board.ring(kRingControl), load32(board.ring(kRingControl)) | 1);
    }
    uint32_t doorbellBit = 1u << board.model->doorbell.bit;
    uint32_t doorbell = load32(board.doorbellWord());
    // A write in pieces keeps the firmware busy: the doorbell waits until it is done.
    if (board.write.active) {
        if (Clock::now() >= board.write.nextPieceAt) {
            applyWritePiece(board);
        }
    } else if ((doorbell & doorbellBit) != 0) {
        // Cleared before the request is handled, so a ring that arrives meanwhile is kept for the
        // next pass.
        store32(board.doorbellWord(), doorbell & ~doorbellBit);
        handleDoorbell(board);
    }
    // Checked after the doorbell, so a transfer without delay can be completed in the pass that
    // took it.
    if (board.completionPending && Clock::now() >= board.completionAt) {
        board.completionPending = false;
        // The old code is cleared with the flag before the new one goes in: code 5 adds 0x501.
        board.setStatusBits(kCompletionBits, (board.completionCode << 8) | 1);
    }
    serviceLog(board);
    return serviceStream(board);
}

void Firmware::handleDoorbell(Board& board) {
    uint32_t command = load32(board.reg(kCommand));
    // The firmware takes the request: the command register is free for the next one.
    store32(board.reg(kCommand), 0);
    ++board.served;
    // The read bit wins if both are set. The console codes are compared as whole values, and an
    // unknown command is counted but otherwise ignored.
    if ((command & kReadRequestBit) != 0) {
        handleTransfer(board, true);
    } else if ((command & kWriteRequestBit) != 0) {
        handleTransfer(board, false);
    } else if (command == kConsoleCommandCode) {
        handleConsoleCommand(board);
    } else if (command == kConsoleStreamCode) {
        // Copied so that a later setBehaviour does not alter a stream under way. A repeated
        // command starts again from the first byte.
        board.streamText = board.behaviour.consoleStreamText;
        board.streamPosition = 0;
        board.stream = Board::Stream::Offering;
    }
}

// Checks one request, carries it out against the flash and records it. A request that fails a
// check is still answered, with the refusal code, unless a completion fault changes that.
void Firmware::handleTransfer(Board& board, bool isRead) {
    // A new request replaces the answer to the last one, should that still be pending.
    board.completionPending = false;
    MailboxRecord record;
    record.isRead = isRead;
    // The offset comes as two 16-bit halves: 0x0001 and 0x00E4 give 0x000100E4.
    record.requestOffset = (load32(board.reg(kRequestHigh)) & 0xFFFF) << 16 |
                           (load32(board.reg(kRequestLow)) & 0xFFFF);
    uint32_t requestAt = isRead ? kReadRequestAt : 0;
    // The request window, and where read data goes in it.
    uint64_t windowAt = 0;
    uint64_t windowSize = 0;
    uint64_t dataAt = 0;
    // The request must start exactly where one of the windows expects it. Otherwise windowSize
    // stays 0 and the request is refused without reading the window.
    if (record.requestOffset == kTransferWindow + requestAt) {
        windowAt = kTransferWindow;
        windowSize = kTransferWindowSize;
        dataAt = kTransferWindow + kReadDataAt;
    } else if (record.requestOffset == kLargeTransferWindow + requestAt) {
        windowAt = kLargeTransferWindow;
        windowSize = kLargeTransferWindowSize;
        dataAt = kLargeTransferWindow;
    }
    uint32_t code = kRequestRefused;
    if (windowSize != 0) {
        // The header is copied first because data read through the large window starts at offset 0
        // and can overwrite the request at 228. The checks also then work on one unchanging copy.
        std::memcpy(record.block.data(), board.window(record.requestOffset), record.block.size());
        const uint8_t* block = record.block.data();
        record.flashOffset = bigEndian32(block + 16);
        record.length = bigEndian32(block + 20);
        uint32_t payloadLength = bigEndian32(block + 12);
        // The device ID is taken as hexadecimal text, so "a300" must arrive as 0xA300.
        record.headerValid = bigEndian32(block + 4) == kHeaderLength &&
                             bigEndian32(block + 24) == mailboxCrc(block, 24) &&
                             bigEndian32(block) == std::stoul(board.model->deviceId, nullptr, 16);
        // Written as a subtraction because offset plus length could wrap around in 32 bits.
        bool inFlash =
            record.flashOffset <= kFlashSize && record.length <= kFlashSize - record.flashOffset;
        if (isRead) {
            record.payloadValid = payloadLength == 0;
            // In the small window the first 256 bytes are not available for data; in the large one
            // the whole window is.
            uint64_t room = windowAt + windowSize - dataAt;
            if (record.headerValid && record.payloadValid && inFlash && record.length <= room) {
                std::memcpy(board.window(dataAt), board.flash.data() + record.flashOffset,
                            record.length);
                code = kReadDone;
            }
        } else {
            // The firmware takes the payload into its own memory with the request, before it
            // checks it: the host may post its next request into the window at once.
            bool fits = payloadLength == record.length &&
                        kWritePayloadAt + uint64_t{payloadLength} <= windowSize;
            const uint8_t* posted = board.window(windowAt + kWritePayloadAt);
            // A payload that does not fit is taken as empty, so that its claimed length cannot
            // lead the copy past the window.
            std::vector<uint8_t> payload(posted, posted + (fits ? payloadLength : 0));
            record.payloadValid =
                fits && bigEndian32(block + 8) == mailboxCrc(payload.data(), payload.size());
            // Drawn before the header and range are judged, so a write that is then refused has
            // still used up a draw.
            const WriteFault fault = board.drawWriteFault();
            board.extraDelayMs = fault == WriteFault::Late ? board.drawDelayMs() : 0;
            if (fault == WriteFault::Refused) {
                record.payloadValid = false;  // refused before the flash is touched
            }
            if (record.headerValid && record.payloadValid && inFlash) {
                if (board.behaviour.timing.writePieceBytes == 0) {
                    std::copy(payload.begin(), payload.end(),
                              board.flash.begin() + record.flashOffset);
                    board.mirrorBoardInfoBlocks();
                } else {
                    // A fresh value resets the counters of the write before. The first piece is
                    // due at once but is applied on the next pass.
                    board.write = Board::PiecedWrite{};
                    board.write.active = true;
                    board.write.payload = std::move(payload);
                    board.write.flashOffset = record.flashOffset;
                    board.write.nextPieceAt = Clock::now();
                    if (fault == WriteFault::StopsHalfWay) {
                        board.write.stopsAfterPieces = board.drawStop();
                    }
                }
                code = kWriteDone;
            }
        }
    }
    // The fault is applied after the work is done, so a write that is not completed has still
    // changed the flash, or will in pieces. WrongCode replaces a refusal as well as a success.
    bool completes = true;
    switch (board.behaviour.completionFault) {
        case CompletionFault::NeverComplete:
            completes = false;
            break;
        case CompletionFault::WrongCode:
            code = board.behaviour.wrongCompletionCode;
            break;
        case CompletionFault::None:
            break;
    }
    if (completes) {
        record.completionCode = code;
    }
    board.last = record;
    // Doorbells are not taken during a write in pieces, so an active write here was started by
    // this request.
    if (board.write.active) {
        // The completion follows the last piece.
        board.write.completes = completes;
        board.write.code = code;
    } else if (completes) {
        completeTransfer(board, code);
    }
}

void Firmware::applyWritePiece(Board& board) {
    Board::PiecedWrite& write = board.write;
    const FirmwareTiming& timing = board.behaviour.timing;
    // The last piece may be shorter: 10 bytes in pieces of 4 are applied as 4, 4 and 2.
    size_t piece = std::min<size_t>(timing.writePieceBytes, write.payload.size() - write.applied);
    std::memcpy(board.flash.data() + write.flashOffset + write.applied,
                write.payload.data() + write.applied, piece);
    write.applied += piece;
    ++write.pieces;
    // Done after each piece, so a half-written board info block shows as such in its window.
    board.mirrorBoardInfoBlocks();
    write.nextPieceAt = Clock::now() + std::chrono::milliseconds(timing.writePiecePauseMs);
    const uint32_t stopsAfter =
        write.stopsAfterPieces != 0 ? write.stopsAfterPieces : timing.writeStopsAfterPieces;
    // The limit counts even when it falls on the last piece: with a stop after 3, a write of
    // exactly three pieces is fully applied but gets no completion.
    bool stopped = stopsAfter != 0 && write.pieces >= stopsAfter;
    if (write.applied < write.payload.size() && !stopped) {
        return;
    }
    write.active = false;
    write.payload.clear();
    if (write.completes && !stopped) {
        completeTransfer(board, write.code);
    }
}

// Sets the time and code; serviceBoard posts them to the status register when due. For a write in
// pieces the delay therefore runs from the last piece.
void Firmware::completeTransfer(Board& board, uint32_t code) {
    // The status register has four bits for the code, so 0x1E would be posted as 0xE.
    board.completionCode = code & 0xF;
    board.completionAt =
        Clock::now() +
        std::chrono::milliseconds(board.behaviour.timing.completionDelayMs + board.extraDelayMs);
    // Used up here so that the drawn lateness does not carry over to the next transfer.
    board.extraDelayMs = 0;
    board.completionPending = true;
}

void Firmware::handleConsoleCommand(Board& board) {
    const uint8_t* text = board.ring(kCommandText);
    size_t length = 0;
    // The text ends at a zero byte or at the end of its area, so a command that fills the area
    // needs no terminator.
    while (length < kCommandTextSize && text[length] != 0) {
        ++length;
    }
    board.lastCommand.assign(reinterpret_cast<const char*>(text), length);
    // The command's output is what lies between the ring's start and end afterwards.
    store32(board.ring(kRingStart), load32(board.ring(kRingEnd)) % kRingDataSize);
    board.writeRing(consoleAnswer(board.lastCommand, board.behaviour));
    // Cleared after the answer is in the ring, so a host waiting on this bit finds the output
    // complete.
    store32(board.ring(kCommandPending), load32(board.ring(kCommandPending)) & ~1u);
}

void Firmware::serviceLog(Board& board) {
    const FirmwareBehaviour& behaviour = board.behaviour;
    if (behaviour.logIntervalMs != 0 && Clock::now() >= board.nextLogLine) {
        // Counted from now and not from the missed time, so a delayed pass gives one tick instead
        // of a burst. Ticks keep queuing while the ring is busy.
        board.nextLogLine = Clock::now() + std::chrono::milliseconds(behaviour.logIntervalMs);
        board.pendingLog.push_back("tick " + std::to_string(board.logLineNumber++) + "\n");
    }
    // The ring is left alone while its busy bit is set (by the host, or by a busy fault).
    if (board.pendingLog.empty() || behaviour.keepRingBusy ||
        (load32(board.ring(kRingControl)) & 1) != 0) {
        return;
    }
    while (!board.pendingLog.empty()) {
        board.writeRing(board.pendingLog.front());
        board.pendingLog.pop_front();
    }
}

// Moves the console stream on by a step. True asks the loop to spin because a byte is waiting for
// the host.
bool Firmware::serviceStream(Board& board) {
    switch (board.stream) {
        case Board::Stream::Idle:
            return false;
        case Board::Stream::Offering:
            if (board.streamPosition < board.streamText.size()) {
                // Data and sentinel go in before the waiting bit is raised. In another order the
                // host could read the old byte, or have its acknowledgement overwritten. The cast
                // keeps bytes from 0x80 up from being sign-extended.
                store32(board.reg(kConsoleData),
                        static_cast<uint8_t>(board.streamText[board.streamPosition]));
                store32(board.reg(kConsoleAck), kAckSentinel);
                board.setStatusBits(0, kByteWaitingBit);
                board.stream = Board::Stream::AwaitAck;
                board.offeredAt = Clock::now();
                return true;
            }
            // Reached after the last byte, or at once for an empty text. An end that is neither
            // prompt nor late leaves the end bit unset.
            if (board.behaviour.streamEnd == StreamEnd::Prompt) {
                board.setStatusBits(0, kStreamEndBit);
                board.stream = Board::Stream::Idle;
            } else if (board.behaviour.streamEnd == StreamEnd::Late) {
                board.streamEndAt =
                    Clock::now() + std::chrono::milliseconds(board.behaviour.streamEndDelayMs);
                board.stream = Board::Stream::EndPending;
            } else {
                board.stream = Board::Stream::Idle;
            }
            return false;
        case Board::Stream::AwaitAck:
            if (load32(board.reg(kConsoleAck)) != kAckSentinel) {
                board.setStatusBits(kByteWaitingBit, 0);
                ++board.streamPosition;
                board.stream = Board::Stream::Offering;
                // Offers the next byte in the same pass to keep the host's wait short. The call
                // goes one level deep, since the Offering case does not call back.
                serviceStream(board);
                return true;
            }
            // A host that stopped reading leaves the byte waiting; the loop then goes back to
            // its idle pace instead of holding a processor.
            return Clock::now() - board.offeredAt < kAckSpinLimit;
        case Board::Stream::EndPending:
            if (Clock::now() >= board.streamEndAt) {
                board.setStatusBits(0, kStreamEndBit);
                board.stream = Board::Stream::Idle;
            }
            return false;
    }
    return false;
}

}  // namespace rudovad::sim
