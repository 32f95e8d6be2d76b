#include "board/telemetry.h"

#include "board/board_registers.h"
#include "board/physical_memory.h"
#include "common/failed_reads.h"

namespace rudovad {

namespace {

// The library is loaded with dlopen: this pointer lives in the static TLS the C library keeps
// spare for such libraries, not in a dynamically allocated block, which LeakSanitizer cannot
// scan at exit and which costs a lookup on every access.
thread_local TelemetryScope* innermostScope __attribute__((tls_model("initial-exec"))) = nullptr;

constexpr int32_t kBlockSpan = static_cast<int32_t>(firmware::kRegisterBlockSpan);

bool isBlockWord(uint32_t offset) {
    return offset % 4 == 0 && offset < firmware::kRegisterBlockSpan;
}

}  // namespace

static_assert(kTelemetryWordCount <= 64, "one bit of a reading's masks per word");

TelemetryScope::TelemetryScope(const Board& board) : TelemetryScope(board, ownReading_) {}

TelemetryScope::TelemetryScope(const Board& board, TelemetryReading& reading)
    : board_(board),
      outer_(innermostScope),
      reading_(reading),
      reachable_(boardReachable(board.pci())) {
    innermostScope = this;
}

TelemetryScope::~TelemetryScope() {
    if (block_ != nullptr) {
        unmapPhysical(const_cast<uint32_t*>(block_), kBlockSpan, descriptor_);
    }
    innermostScope = outer_;
}

TelemetryScope* TelemetryScope::activeFor(const Board& board) {
    return innermostScope != nullptr && &innermostScope->board_ == &board ? innermostScope
                                                                          : nullptr;
}

uint32_t TelemetryScope::word(uint32_t offset) {
    if (!isBlockWord(offset) || !reachable_) {
        // Outside the block, or a board whose regions do not cover it: one read of its own, as
        // without a scope.
        return readRegisterWord(board_, offset);
    }
    reading_.asked |= uint64_t{1} << (offset / 4);
    return blockWord(offset);
}

uint32_t TelemetryScope::blockWord(uint32_t offset) {
    const uint64_t bit = uint64_t{1} << (offset / 4);
    if ((reading_.read & bit) == 0) {
        if (!mappingTried_ && !reading_.mappingFailed) {
            mappingTried_ = true;
            block_ = static_cast<volatile uint32_t*>(
                mapPhysical(registerBlockBase(board_), kBlockSpan, descriptor_));
            reading_.mappingFailed = block_ == nullptr;
        }
        if (block_ == nullptr) {
            // Every word of a block that did not map is a read that did not happen.
            noteFailedRead();
            return 0;
        }
        reading_.words[offset / 4] = block_[offset / 4];
        reading_.read |= bit;
    }
    return reading_.words[offset / 4];
}

void TelemetryScope::readWords(uint64_t words) {
    if (!reachable_) {
        return;
    }
    for (uint32_t index = 0; index < kTelemetryWordCount; ++index) {
        if ((words & (uint64_t{1} << index)) != 0) {
            blockWord(index * 4);
        }
    }
}

uint32_t readTelemetryField(const Board& board, RegisterField field) {
    if (TelemetryScope* scope = TelemetryScope::activeFor(board)) {
        return fieldOfWord(scope->word(field.offset), field);
    }
    return readRegisterField(registerBlockBase(board), field);
}

}  // namespace rudovad
