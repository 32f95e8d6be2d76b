// A flash region transfer done bare: what the mailbox needs of it and nothing else. The
// request block is posted with its pacing (1 ms before each of its 28 bytes, the library's
// own postTransferRequest), the transfer started, the completion flag looked at without any
// pause until the firmware sets it, and a read's data copied out.
#pragma once

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "board/board_transfer.h"

namespace rudovad::bench {

struct TransferTimes {
    double pacingSeconds = 0;  // posting the request block (and a write's payload)
    double answerSeconds = 0;  // from the doorbell to the completion flag
    double fetchSeconds = 0;   // copying a read's data out of the window
    bool done = false;         // the firmware completed with the expected code
};

TransferTimes bareRead(Board& device, BoardRegion region, std::vector<uint8_t>& buffer);
TransferTimes bareWrite(Board& device, BoardRegion region, const std::vector<uint8_t>& data);

}  // namespace rudovad::bench
