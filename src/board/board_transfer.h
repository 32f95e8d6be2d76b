// Flash region transfers through the firmware's mailbox: post a request block, start it with
// the address registers and the doorbell, then poll the completion flag until it is set.
#pragma once

#include <cstdint>
#include <functional>

#include "board/board.h"
#include "common/firmware_contract.h"
#include "common/result_codes.h"

namespace rudovad {

using firmware::BoardRegion;

// Told about a write's wait: bdf, the flag read, and the code (0 while the flag is not set);
// called at the first look, then at most once a second while the flag stays clear, and once
// with the code when it is set.
using TransferProgress =
    std::function<void(const char* bdf, uint32_t completionFlag, uint32_t completionCode)>;

// Where a region's request block, payload and read data lie inside the second memory region.
// Region 5 uses the large window for everything, its read data filling that window from its
// start; every other region uses the transfer window with read data at +256.
struct MailboxLayout {
    uint64_t requestWindowOffset;  // offset of the request window in the second region
    uint64_t requestWindowSize;
    uint64_t readDataOffset;  // offset of returned read data in the second region
    uint64_t readDataRoom;    // bytes of read data that fit there
};
MailboxLayout mailboxLayout(const Board& board, BoardRegion region);

// Completion is looked at at once, then after pauses of an eighth of the time waited so far (at
// least 1 ms, at most a second), until retries seconds have passed (a last look at that time):
// retries 0 is one look and retries the longest wait in seconds (at most a day). A prompt
// firmware's answer is seen within about a millisecond of it.
//
// Reads region into buffer; length is the number of bytes asked for (buffer holds as many).
// Ok, TimedOut (no completion seen within the polls), TransferRefused (mailbox unusable or
// refused, or length larger than the read data room of the region's window).
BoardResult readBoardRegion(Board& board, BoardRegion region, uint8_t* buffer, uint32_t& length,
                            uint32_t retries);
// Writes length bytes of data to region. Ok, OutcomeUnknown (posted but no completion seen
// within the polls: the flash may hold the old data, the new or a mix), TransferRefused (also a
// payload that does not fit behind the request block in the region's window; nothing posted).
BoardResult writeBoardRegion(Board& board, BoardRegion region, const uint8_t* data, uint32_t length,
                             uint32_t retries, const TransferProgress& progress);

// The steps of a transfer, used by the two above. payload null posts a read request.
BoardResult postTransferRequest(const Board& board, BoardRegion region, const uint8_t* payload,
                                uint32_t length);
void startTransfer(const Board& board, BoardRegion region, bool isRead);
BoardResult awaitReadCompletion(const Board& board, BoardRegion region, uint8_t* buffer,
                                uint32_t length, uint32_t retries);
BoardResult awaitWriteCompletion(const Board& board, uint32_t retries,
                                 const TransferProgress& progress);

}  // namespace rudovad
