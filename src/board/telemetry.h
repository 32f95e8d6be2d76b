// Live telemetry registers of a board.
#pragma once

#include <array>
#include <cstdint>

#include "board/board.h"
#include "common/firmware_contract.h"
#include "common/register_field.h"

namespace rudovad {

inline constexpr uint32_t kTelemetryWordCount = firmware::kRegisterBlockSpan / 4;

// The register words of one board that one call has read, kept apart from the scope that
// mapped them: a call reads the words it will need first, all at once, and answers its items
// from them afterwards without mapping again.
struct TelemetryReading {
    uint64_t read = 0;   // bit i: words[i] holds word i
    uint64_t asked = 0;  // bit i: a reader asked for word i
    bool mappingFailed = false;
    std::array<uint32_t, kTelemetryWordCount> words{};

    // Made new for another call: a word counts only where read says it was read, so the words
    // themselves are left as they are.
    void startAgain() {
        read = 0;
        asked = 0;
        mappingFailed = false;
    }
};

// One call's reading of a board's telemetry registers. While a scope is open for a board on
// this thread, the board's register block is mapped once, at the first telemetry read of a
// word not yet read, and each register word is read once; the mapping is released and its
// descriptor closed when the scope ends, so nothing stays open between calls. Outside a scope
// every read maps on its own.
class TelemetryScope {
  public:
    explicit TelemetryScope(const Board& board);
    // A scope whose words live in reading, which outlives it: a later scope of the same call
    // over the same reading answers the words read here, and a block that did not map here is
    // not mapped again.
    TelemetryScope(const Board& board, TelemetryReading& reading);
    ~TelemetryScope();
    TelemetryScope(const TelemetryScope&) = delete;
    TelemetryScope& operator=(const TelemetryScope&) = delete;

    // The innermost open scope of this thread when it is the board's, else null.
    static TelemetryScope* activeFor(const Board& board);

    // The word at offset of the register block (a multiple of 4 inside it); 0 when the block
    // cannot be mapped.
    uint32_t word(uint32_t offset);
    // Reads every word whose bit is set in words (bit i: the word at offset 4i) into the
    // reading, ahead of the readers: these count as asked for only once a reader asks.
    void readWords(uint64_t words);

  private:
    // The word of the block at offset, read into the reading the first time.
    uint32_t blockWord(uint32_t offset);

    const Board& board_;
    TelemetryScope* outer_;
    TelemetryReading ownReading_;
    TelemetryReading& reading_;
    // Whether the board's regions cover the block: the function record does not change.
    const bool reachable_;
    bool mappingTried_ = false;
    volatile uint32_t* block_ = nullptr;
    int descriptor_ = -1;
};

// One of the telemetry fields at the board's register block; 0 when it cannot be read.
uint32_t readTelemetryField(const Board& board, RegisterField field);

}  // namespace rudovad
