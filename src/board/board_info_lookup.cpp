#include "board/board_info_lookup.h"

#include <cstring>

#include "board/board_info_block.h"
#include "board/board_lock.h"
#include "board/board_registers.h"
#include "common/bounded.h"
#include "common/failed_reads.h"
#include "common/result_codes.h"

namespace rudovad {

namespace {

// The bytes of key that a lookup in a block compares: up to and with its zero byte, at most a
// key's room.
size_t comparedLength(const char* key) {
    const size_t length = strnlen(key, kBoardInfoKeySize);
    return length < kBoardInfoKeySize ? length + 1 : kBoardInfoKeySize;
}

void forgetRememberedValues(Board& board, size_t selector) {
    for (Board::RememberedValue& remembered : board.rememberedValues) {
        if (remembered.selector == selector) {
            remembered.used = false;
        }
    }
}

Board::RememberedValue* rememberedValueOf(Board& board, size_t selector, const char* key,
                                          size_t keyLength) {
    for (Board::RememberedValue& remembered : board.rememberedValues) {
        if (remembered.used && remembered.selector == selector &&
            remembered.keyLength == keyLength &&
            std::memcmp(remembered.key.data(), key, keyLength) == 0) {
            return &remembered;
        }
    }
    return nullptr;
}

// The answer of the block's lookup of key, written as the block's lookup writes it: a found
// value clears the buffer whole and stands at its start; one that does not fit, or no value,
// leaves the buffer as it was.
bool answerFrom(const Board::RememberedValue& remembered, uint8_t* buffer, uint32_t bufferSize) {
    if (!remembered.found || bufferSize < remembered.length) {
        return false;
    }
    boundedFill(buffer, bufferSize, 0);
    boundedCopy(buffer, bufferSize, remembered.value.data(), remembered.length);
    return true;
}

Board::RememberedValue& remember(Board& board, BoardRegion block, size_t selector, const char* key,
                                 size_t keyLength, const uint8_t* cache) {
    Board::RememberedValue& remembered =
        board.rememberedValues[board.nextRemembered % board.rememberedValues.size()];
    ++board.nextRemembered;
    BoardInfoEntry query{key, 0, remembered.value.data(),
                         static_cast<uint32_t>(remembered.value.size()), false};
    findBoardInfoEntries(block, cache, &query, 1);
    remembered.used = true;
    remembered.keyLength = keyLength;
    std::memcpy(remembered.key.data(), key, keyLength);
    remembered.selector = selector;
    remembered.found = query.found;
    remembered.length = query.found ? query.length : 0;
    return remembered;
}

}  // namespace

bool lookupBoardInfo(uint8_t* buffer, uint32_t bufferSize, BoardRegion block, const char* key,
                     Board& board) {
    if (!firmware::isInfoBlockRegion(block) || buffer == nullptr || key == nullptr ||
        !boardReachable(board.pci())) {
        return false;
    }
    const size_t selector = firmware::regionNumber(block);
    uint8_t* cache = board.boardInfoCache[selector].data();
    if (cache[0] == 0) {
        // A change may be writing this block's flash: while one holds the board, the block is
        // not read, and the read counts as one that did not happen, so nothing built from it is
        // kept. A lock that cannot be used at all is one no change can hold either.
        const BoardLock lock = BoardLock::tryShare(board.pci().bdf);
        if (lock.state() == BoardLockState::Busy) {
            noteFailedRead();
            return false;
        }
        forgetRememberedValues(board, selector);
        const FailedReadWatch load;
        loadBoardInfoBlock(board, block, cache, kBoardInfoBlockSize);
        if (load.seen()) {
            // The window did not map: nothing was read, and the next lookup tries again.
            return false;
        }
        board.boardInfoValid[selector] =
            validateBoardInfoBlock(block, cache, kBoardInfoBlockSize, board.pci().modelIndex) ==
            BlobResult::Ok;
    }
    if (!board.boardInfoValid[selector]) {
        return false;
    }
    const size_t keyLength = comparedLength(key);
    const Board::RememberedValue* remembered = rememberedValueOf(board, selector, key, keyLength);
    if (remembered == nullptr) {
        remembered = &remember(board, block, selector, key, keyLength, cache);
    }
    return answerFrom(*remembered, buffer, bufferSize);
}

void forgetBoardInfo(Board& board) {
    for (size_t selector = 0; selector < board.boardInfoCache.size(); ++selector) {
        board.boardInfoCache[selector][0] = 0;
        board.boardInfoValid[selector] = false;
        forgetRememberedValues(board, selector);
    }
}

}  // namespace rudovad
