#include "board/board_info_lookup.h"

#include "board/board_info_block.h"
#include "board/board_lock.h"
#include "board/board_registers.h"
#include "common/failed_reads.h"
#include "common/result_codes.h"

namespace rudovad {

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
    BoardInfoEntry query{key, 0, buffer, bufferSize, false};
    findBoardInfoEntries(block, cache, &query, 1);
    return query.found;
}

void forgetBoardInfo(Board& board) {
    for (size_t selector = 0; selector < board.boardInfoCache.size(); ++selector) {
        board.boardInfoCache[selector][0] = 0;
        board.boardInfoValid[selector] = false;
    }
}

}  // namespace rudovad
