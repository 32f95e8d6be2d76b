// Live telemetry registers of a board.
#pragma once

#include <array>
#include <cstdint>

#include "board/board.h"
#include "common/firmware_contract.h"
#include "common/register_field.h"

namespace rudovad {

// One call's reading of a board's telemetry registers. While a scope is open for a board on
// this thread, the board's register block is mapped once, at the first telemetry read, and
// each register word is read once; the mapping is released and its descriptor closed when the
// scope ends, so nothing stays open between calls. Outside a scope every read maps on its own.
class TelemetryScope {
  public:
    explicit TelemetryScope(const Board& board);
    ~TelemetryScope();
    TelemetryScope(const TelemetryScope&) = delete;
    TelemetryScope& operator=(const TelemetryScope&) = delete;

    // The innermost open scope of this thread when it is the board's, else null.
    static TelemetryScope* activeFor(const Board& board);

    // The word at offset of the register block (a multiple of 4 inside it); 0 when the block
    // cannot be mapped.
    uint32_t word(uint32_t offset);

  private:
    static constexpr uint32_t kWordCount = firmware::kRegisterBlockSpan / 4;

    const Board& board_;
    TelemetryScope* outer_;
    bool mappingTried_ = false;
    volatile uint32_t* block_ = nullptr;
    int descriptor_ = -1;
    std::array<uint32_t, kWordCount> words_{};
    uint64_t wordsRead_ = 0;  // bit i: word i is in words_
};

// One of the telemetry fields at the board's register block; 0 when it cannot be read.
uint32_t readTelemetryField(const Board& board, RegisterField field);

}  // namespace rudovad
