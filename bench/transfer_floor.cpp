/*
 * Times a region transfer stage by stage: post the request, start it and spin on the completion
 * flag, then for a read copy the data out. A stage runs only if the one before succeeded, so after
 * a failure done is false and the times of the later stages are still 0.
 */
#include "transfer_floor.h"

#include <chrono>
#include <cstring>

#include "board/board_registers.h"
#include "board/physical_memory.h"
#include "common/firmware_contract.h"

namespace rudovad::bench {

namespace {

using Clock = std::chrono::steady_clock;
// A firmware that does not answer within this is broken; the floor gives up.
constexpr auto kLongestAnswer = std::chrono::seconds(5);

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts the posted transfer and spins on the completion flag; the completion code.
uint32_t startAndSpin(Board& device, BoardRegion region, bool isRead, TransferTimes& times) {
    const auto start = Clock::now();
    startTransfer(device, region, isRead);
    while (readControlField(device, firmware::kCompletionFlag) != 1) {
        // On giving up, answerSeconds is left at 0 and 0 is returned as the code.
        if (Clock::now() - start > kLongestAnswer) {
            return 0;
        }
    }
    const uint32_t code = readControlField(device, firmware::kCompletionCode);
    // Taken after the code is read, so that one read is part of the answer time.
    times.answerSeconds = secondsSince(start);
    return code;
}

}  // namespace

TransferTimes bareRead(Board& device, BoardRegion region, std::vector<uint8_t>& buffer) {
    TransferTimes times;
    auto start = Clock::now();
    // A read has no payload: the null pointer goes with the buffer's size, which sets how much is
    // asked for.
    if (postTransferRequest(device, region, nullptr, static_cast<uint32_t>(buffer.size())) !=
        BoardResult::Ok) {
        return times;
    }
    times.pacingSeconds = secondsSince(start);
    if (startAndSpin(device, region, true, times) != firmware::kReadDoneCode) {
        return times;
    }
    start = Clock::now();
    const MailboxLayout layout = mailboxLayout(device, region);
    // Only whole words are fetched: 4096 bytes make 1024 words, and the buffer's length has to be
    // a multiple of four to be filled completely.
    std::vector<uint32_t> words(buffer.size() / 4);
    readPhysArray32(device.pci().regionAddress[1] + layout.readDataOffset, words.data(),
                    static_cast<uint32_t>(words.size()));
    std::memcpy(buffer.data(), words.data(), words.size() * 4);
    times.fetchSeconds = secondsSince(start);
    times.done = true;
    return times;
}

TransferTimes bareWrite(Board& device, BoardRegion region, const std::vector<uint8_t>& data) {
    TransferTimes times;
    const auto start = Clock::now();
    if (postTransferRequest(device, region, data.data(), static_cast<uint32_t>(data.size())) !=
        BoardResult::Ok) {
        return times;
    }
    times.pacingSeconds = secondsSince(start);
    times.done = startAndSpin(device, region, false, times) == firmware::kWriteDoneCode;
    return times;
}

}  // namespace rudovad::bench
