// The simulated board firmware. It maps the machine's memory file (offset = physical address)
// and, in a thread of the creating process, behaves toward the library as the board's
// management firmware does: it answers the mailbox doorbell against a simulated 4 MiB flash
// per board, keeps a log ring with wrapping text, runs console commands posted in the ring and
// streams console bytes through the console registers. It can be told to misbehave.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/board_desc.h"

namespace rudovad::sim {

class Machine;

struct FirmwareBoard {
    uint32_t modelIndex = 0;  // row of layout::kModels
    std::array<uint64_t, 2> regionAddress{};
    BoardDesc board;
};

// What the firmware saw of the last mailbox request of a board.
struct MailboxRecord {
    uint32_t requestOffset = 0;  // from the request address registers
    bool isRead = false;
    std::array<uint8_t, 28> block{};  // the request block as stored
    bool headerValid = false;         // header length, header CRC and device ID
    bool payloadValid = false;        // payload length and CRC of a write
    uint32_t flashOffset = 0;
    uint32_t length = 0;
    uint32_t completionCode = 0;  // 0 when it never completed
};

// Register block words and board information block windows of one board into the memory
// file, which is grown to cover the board's regions when shorter.
void writeBoardContents(const std::string& memPath, const FirmwareBoard& board);

// Model row of a device ID text ("a300" gives 0); throws std::invalid_argument when unknown.
uint32_t modelIndexOf(const std::string& deviceId);

class Firmware {
  public:
    // Writes each board's initial contents (registers, information block windows, log ring)
    // and starts serving. Throws std::runtime_error when the memory file cannot be mapped.
    Firmware(const std::string& memPath, std::vector<FirmwareBoard> boards);
    // The boards of a simulated machine, in its GPU order.
    explicit Firmware(const Machine& machine);
    // Stops the thread and unmaps.
    ~Firmware();
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;

    // Takes effect from the next request.
    void setBehaviour(size_t board, const FirmwareBehaviour& behaviour);
    // Appends log text (no zero bytes) to the ring once the host does not hold it.
    void appendLog(size_t board, const std::string& text);
    // True once every text handed to appendLog is in the ring.
    bool logWritten(size_t board) const;

    std::vector<uint8_t> readFlash(size_t board, uint32_t offset, uint32_t length) const;
    void writeFlash(size_t board, uint32_t offset, const std::vector<uint8_t>& bytes);

    // One pass over every board at once, beside the thread's own passes. A real controller
    // answers the console acknowledgement in hardware before the host's next poll; a test
    // that needs that lockstep calls this from a hook on the host's accesses.
    void serviceOnce();

    // Pieces of the current or last write applied to the flash (writes in pieces only), and
    // whether the firmware is still working through one; it serves no request meanwhile.
    uint32_t writePiecesApplied(size_t board) const;
    bool writeInProgress(size_t board) const;

    MailboxRecord lastRequest(size_t board) const;
    uint32_t requestsServed(size_t board) const;
    // The last console command text the firmware ran.
    std::string lastCommand(size_t board) const;

  private:
    struct Board;
    struct Mapping {
        uint8_t* base = nullptr;  // the mapping's start
        size_t length = 0;
        uint64_t physical = 0;  // physical address of base
        uint8_t* at(uint64_t address) const { return base + (address - physical); }
    };

    void serve();
    bool serviceBoard(Board& board);
    void handleDoorbell(Board& board);
    void handleTransfer(Board& board, bool isRead);
    void handleConsoleCommand(Board& board);
    bool serviceStream(Board& board);
    void serviceLog(Board& board);
    void completeTransfer(Board& board, uint32_t code);
    void applyWritePiece(Board& board);

    Mapping mapSpan(uint64_t physical, size_t length, bool prefault);

    int descriptor_ = -1;
    std::vector<std::unique_ptr<Board>> boards_;
    std::vector<Mapping> mappings_;
    mutable std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace rudovad::sim
