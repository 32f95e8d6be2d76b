#include "board/board_transfer.h"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "board/board_registers.h"
#include "board/crc.h"
#include "board/physical_memory.h"
#include "board/prompt_poll.h"
#include "board/transfer_request.h"
#include "common/result_codes.h"

namespace rudovad {

namespace {

using namespace firmware;

// The least time between two request bytes.
constexpr std::chrono::microseconds kRequestBytePause{1000};
// A sleep here ends about 0.1 ms late (timer slack and wake-up), so the pacing sleeps to this
// much before each byte's time and waits out the rest on the clock.
constexpr std::chrono::microseconds kSleepOvershootMargin{250};
// The firmware's completion poll interval: the longest pause between two looks at the flag,
// and the least time between two progress reports.
constexpr std::chrono::milliseconds kCompletionPollInterval{1000};

// retries seconds from now, the time-out a transfer's retries give.
PromptPoll completionPoll(uint32_t retries) {
    return PromptPoll(std::chrono::seconds(retries), kCompletionPollInterval);
}

timespec monotonicTimespec(std::chrono::steady_clock::time_point point) {
    const auto since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch());
    timespec at{};
    at.tv_sec = static_cast<time_t>(since.count() / 1000000000);
    at.tv_nsec = static_cast<long>(since.count() % 1000000000);
    return at;
}

// Returns at `due` or just after it: a sleep to an absolute point on the monotonic clock (the
// clock steady_clock reads), which a signal cannot stretch, then the last stretch on the clock.
void waitUntil(std::chrono::steady_clock::time_point due) {
    using Clock = std::chrono::steady_clock;
    const timespec wake = monotonicTimespec(due - kSleepOvershootMargin);
    while (Clock::now() < due - kSleepOvershootMargin &&
           clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
    while (Clock::now() < due) {
    }
}

// Each request byte is stored on its own, at least a pause after the one before, so the
// firmware never sees a half-written block complete with its CRC. Each pause is timed from
// the byte before it on the clock, so sleeps' overshoots do not add up over the block.
void storeRequestBytes(volatile uint8_t* target, const TransferRequestBytes& bytes) {
    auto due = std::chrono::steady_clock::now() + kRequestBytePause;
    for (uint8_t byte : bytes) {
        waitUntil(due);
        *target++ = byte;
        due = std::chrono::steady_clock::now() + kRequestBytePause;
    }
}

}  // namespace

MailboxLayout mailboxLayout(const Board& board, BoardRegion region) {
    MailboxLayout layout{};
    // A value outside the enumeration is laid out as the regions of the transfer window; no
    // transfer of it is posted.
    const RegionRow& row = regionRow(isKnownRegion(region) ? region : BoardRegion::CuInfoBlock);
    const uint64_t window = windowBase(board, row.transferWindow) - board.pci().regionAddress[1];
    layout.requestWindowOffset = window;
    layout.requestWindowSize = windowSize(board, row.transferWindow);
    layout.readDataOffset = window + row.readDataAt;
    layout.readDataRoom = layout.requestWindowSize - row.readDataAt;
    return layout;
}

BoardResult postTransferRequest(const Board& board, BoardRegion region, const uint8_t* payload,
                                uint32_t length) {
    if (!firmware::isKnownRegion(region)) {
        return BoardResult::TransferRefused;
    }
    MailboxLayout layout = mailboxLayout(board, region);
    uint64_t payloadLength = payload != nullptr ? length : 0;
    // A payload must fit behind the request block inside its window.
    if (kWritePayloadPos + payloadLength > layout.requestWindowSize) {
        return BoardResult::TransferRefused;
    }
    uint64_t mapped = kMailboxHeaderSpan + payloadLength;
    if (mapped > layout.requestWindowSize) {
        mapped = layout.requestWindowSize;
    }
    uint64_t base = board.pci().regionAddress[1] + layout.requestWindowOffset;
    int descriptor = -1;
    auto* window =
        static_cast<volatile uint8_t*>(mapPhysical(base, static_cast<int32_t>(mapped), descriptor));
    if (window == nullptr) {
        return BoardResult::TransferRefused;
    }
    TransferRequest request;
    request.deviceId = modelDeviceId(board.pci().modelIndex);
    request.payloadCrc = boardCrc32(payload, static_cast<int32_t>(payloadLength));
    request.payloadLength = static_cast<uint32_t>(payloadLength);
    request.flashOffset = firmware::flashOffsetOfRegion(region);
    request.length = length;
    TransferRequestBytes bytes = encodeTransferRequest(request);
    if (payload != nullptr) {
        for (uint64_t i = 0; i < payloadLength; ++i) {
            window[kWritePayloadPos + i] = payload[i];
        }
        storeRequestBytes(window + kWriteRequestPos, bytes);
    } else {
        storeRequestBytes(window + kReadRequestPos, bytes);
    }
    unmapPhysical(const_cast<uint8_t*>(window), static_cast<int32_t>(mapped), descriptor);
    return BoardResult::Ok;
}

void startTransfer(const Board& board, BoardRegion region, bool isRead) {
    uint32_t requestOffset =
        static_cast<uint32_t>(mailboxLayout(board, region).requestWindowOffset) +
        (isRead ? kReadRequestPos : kWriteRequestPos);
    writeControlField(board, kRequestAddressLow, requestOffset & 0xFFFF);
    writeControlField(board, kRequestAddressHigh, requestOffset >> 16);
    writeControlField(board, kStatusWord, 0);
    writeControlField(board, isRead ? kReadRequest : kWriteRequest, 1);
    ringDoorbell(board);
}

BoardResult awaitReadCompletion(const Board& board, BoardRegion region, uint8_t* buffer,
                                uint32_t length, uint32_t retries) {
    // A look at once and then promptly until retries seconds have passed: retries 0 still
    // looks once.
    PromptPoll poll = completionPoll(retries);
    while (readControlField(board, kCompletionFlag) != 1) {
        if (!poll.sleepUntilNextLook()) {
            return BoardResult::TimedOut;
        }
    }
    if (readControlField(board, kCompletionCode) != kReadDoneCode) {
        return BoardResult::TransferRefused;
    }
    MailboxLayout layout = mailboxLayout(board, region);
    uint32_t words = length / 4;
    if (buffer == nullptr || static_cast<uint64_t>(words) * 4 > layout.readDataRoom) {
        return BoardResult::TransferRefused;
    }
    // Word reads into an aligned staging buffer; the caller's buffer may have any alignment.
    std::vector<uint32_t> staged(words);
    readPhysArray32(board.pci().regionAddress[1] + layout.readDataOffset, staged.data(), words);
    std::memcpy(buffer, staged.data(), static_cast<size_t>(words) * 4);
    return BoardResult::Ok;
}

BoardResult awaitWriteCompletion(const Board& board, uint32_t retries,
                                 const TransferProgress& progress) {
    // Looks as a read does. The request is with the firmware: a completion not seen in time
    // leaves the flash in a state only a read-back can tell. Waiting is reported at the first
    // look and then at most once per poll interval, however often the flag is looked at.
    using Clock = std::chrono::steady_clock;
    PromptPoll poll = completionPoll(retries);
    std::optional<Clock::time_point> lastReport;
    while (true) {
        uint32_t flag = readControlField(board, kCompletionFlag);
        if (flag == 1) {
            break;
        }
        if (progress && (!lastReport || Clock::now() - *lastReport >= kCompletionPollInterval)) {
            lastReport = Clock::now();
            progress(board.pci().bdf.c_str(), flag, 0);
        }
        if (!poll.sleepUntilNextLook()) {
            return BoardResult::OutcomeUnknown;
        }
    }
    uint32_t code = readControlField(board, kCompletionCode);
    if (progress) {
        progress(board.pci().bdf.c_str(), 1, code);
    }
    return code == kWriteDoneCode ? BoardResult::Ok : BoardResult::TransferRefused;
}

BoardResult readBoardRegion(Board& board, BoardRegion region, uint8_t* buffer, uint32_t& length,
                            uint32_t retries) {
    if (!firmware::isKnownRegion(region) || buffer == nullptr ||
        length > mailboxLayout(board, region).readDataRoom) {
        return BoardResult::TransferRefused;
    }
    BoardResult posted = postTransferRequest(board, region, nullptr, length);
    if (posted != BoardResult::Ok) {
        return posted;
    }
    startTransfer(board, region, true);
    return awaitReadCompletion(board, region, buffer, length, retries);
}

BoardResult writeBoardRegion(Board& board, BoardRegion region, const uint8_t* data, uint32_t length,
                             uint32_t retries, const TransferProgress& progress) {
    if (!firmware::isKnownRegion(region) || data == nullptr) {
        return BoardResult::TransferRefused;
    }
    BoardResult posted = postTransferRequest(board, region, data, length);
    if (posted != BoardResult::Ok) {
        return posted;
    }
    startTransfer(board, region, false);
    return awaitWriteCompletion(board, retries, progress);
}

}  // namespace rudovad
