// Operations on one board named by its BDF: flash regions through the firmware mailbox, single
// board information entries, firmware registers, log and console, host switches.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "board/board_info_block.h"
#include "board/board_lock.h"
#include "board/board_registers.h"
#include "board/board_transfer.h"
#include "board/console.h"
#include "board/firmware_image.h"
#include "board/log_ring.h"
#include "board/telemetry.h"
#include "common/bounded.h"
#include "common/firmware_contract.h"
#include "common/result_codes.h"
#include "host/host_switches.h"
#include "maintenance/maintenance.h"
#include "registry/device_registry.h"

namespace rudovad::maintenance {

namespace {

using firmware::isImageRegion;
using firmware::isInfoBlockRegion;
using firmware::isKnownRegion;
using firmware::sizeOfRegion;
namespace tf = firmware::telemetry;

constexpr int32_t kAnyModel = -1;
constexpr uint32_t kBlockSize = kBoardInfoBlockSize;
constexpr uint32_t kMaxValueLength = 255;

// Runs operation on the board of the GPU at bdf (the first GPU for null) under the registry's
// lock and gives its code. A GPU whose memory regions do not hold its board counts as no
// device (kNoDevice): nothing is read or written at addresses that may not be its own.
template <typename Operation>
int32_t onBoard(const char* bdf, Operation operation) {
    int32_t result = kNoDevice;
    withDevice(bdf, [&](RegisteredDevice& device) {
        if (Board* board = device.board()) {
            result = operation(*board);
        }
    });
    return result;
}

// Takes the board's lock for an operation that posts a mailbox request or reads a window a
// change can be writing, without waiting: kOk while lock holds it, kBoardBusy when another
// process or thread has it, kBoardLockUnavailable when it cannot be had.
// what is the region's number, or what else the holder uses the board for.
int32_t lockBoard(const Board& board, const std::string& what, BoardLock& lock) {
    lock = BoardLock::tryTake(board.pci().bdf, what);
    switch (lock.state()) {
        case BoardLockState::Held:
            return kOk;
        case BoardLockState::Busy:
            return kBoardBusy;
        case BoardLockState::Unavailable:
            break;
    }
    return kBoardLockUnavailable;
}

std::string lockPurpose(BoardRegion region) {
    return std::to_string(firmware::regionNumber(region));
}

// onBoard, with the board's lock taken for what first: the lock's code when it is not held.
template <typename Operation>
int32_t onLockedBoard(const char* bdf, const std::string& what, Operation operation) {
    return onBoard(bdf, [&](Board& board) -> int32_t {
        BoardLock lock;
        if (int32_t locked = lockBoard(board, what, lock); locked != kOk) {
            return locked;
        }
        return operation(board);
    });
}

template <typename Operation>
int32_t onLockedBoard(const char* bdf, BoardRegion region, Operation operation) {
    return onLockedBoard(bdf, lockPurpose(region), operation);
}

// Reads a whole region into buffer (of length bytes): length becomes the region's size, erased
// bytes included.
int32_t fetchRegion(Board& board, BoardRegion region, uint8_t* buffer, uint32_t& length,
                    uint32_t retries) {
    if (sizeOfRegion(region) > length) {
        return kRegionTooSmall;
    }
    length = sizeOfRegion(region);
    return readBoardRegion(board, region, buffer, length, retries);
}

// The length an image region read whole is trimmed to; other regions stay whole. 13 when an
// image region holds no image (length stays the region's size).
int32_t trimToImage(BoardRegion region, const uint8_t* buffer, uint32_t& length) {
    if (!isImageRegion(region)) {
        return kOk;
    }
    uint32_t imageLength = findImageLength(buffer, length);
    if (imageLength == 0) {
        return kNoImageInRegion;
    }
    length = imageLength;
    return kOk;
}

int32_t storeRegion(Board& board, BoardRegion region, const uint8_t* data, uint32_t length,
                    uint32_t retries, TransferProgress progress) {
    if (length > sizeOfRegion(region)) {
        return kRegionTooSmall;
    }
    return writeBoardRegion(board, region, data, length, retries, progress);
}

int32_t loadBlock(Board& board, BoardRegion region, bool fromWindow, uint8_t* block,
                  uint32_t retries) {
    if (fromWindow) {
        loadBoardInfoBlock(board, region, block, kBlockSize);
        return kOk;
    }
    uint32_t length = kBlockSize;
    return fetchRegion(board, region, block, length, retries);
}

// The model-aware check of a blob before it is written to this board. A flash image must also
// carry valid board information blocks of the board's model: writing it replaces both.
int32_t checkBlobFor(const Board& board, BoardRegion region, const uint8_t* data, uint32_t length) {
    int32_t modelRow = static_cast<int32_t>(board.pci().modelIndex);
    int32_t result = validateRegionBlob(region, data, length, modelRow);
    if (result != kOk || region != BoardRegion::FlashImage) {
        return result;
    }
    ImageBoardInfo parts;
    return checkImageBoardInfo(data, length, modelRow, parts);
}

}  // namespace

bool boardExists(const char* bdf) {
    return bdf != nullptr && onBoard(bdf, [](Board& /*board*/) -> int32_t { return kOk; }) == kOk;
}

int32_t readRegion(BoardRegion region, uint8_t* buffer, uint32_t& length, const char* bdf,
                   uint32_t retries) {
    boundedFill(buffer, length, 0);
    if (!isKnownRegion(region) || buffer == nullptr) {
        return kBadArgument;
    }
    return onLockedBoard(bdf, region, [&](Board& board) -> int32_t {
        return fetchRegion(board, region, buffer, length, retries);
    });
}

int32_t readRegionTrimmed(BoardRegion region, uint8_t* buffer, uint32_t& length, const char* bdf,
                          uint32_t retries) {
    int32_t result = readRegion(region, buffer, length, bdf, retries);
    if (result != kOk) {
        return result;
    }
    return trimToImage(region, buffer, length);
}

int32_t writeRegion(BoardRegion region, const uint8_t* data, uint32_t length, const char* bdf,
                    uint32_t retries, TransferProgress progress) {
    if (!isKnownRegion(region) || data == nullptr) {
        return kBadArgument;
    }
    return onLockedBoard(bdf, region, [&](Board& board) -> int32_t {
        int32_t result = checkBlobFor(board, region, data, length);
        if (result != kOk) {
            return result;
        }
        return storeRegion(board, region, data, length, retries, progress);
    });
}

int32_t writeRegionForced(BoardRegion region, const uint8_t* data, uint32_t length, const char* bdf,
                          uint32_t retries, TransferProgress progress) {
    if (!isKnownRegion(region) || data == nullptr) {
        return kBadArgument;
    }
    return onLockedBoard(bdf, region, [&](Board& board) -> int32_t {
        int32_t result = validateRegionBlob(region, data, length, kAnyModel);
        if (result != kOk) {
            return result;
        }
        return storeRegion(board, region, data, length, retries, progress);
    });
}

int32_t restoreRegion(BoardRegion region, const uint8_t* data, uint32_t length, const char* bdf,
                      uint32_t retries, TransferProgress progress) {
    if (!isKnownRegion(region) || data == nullptr) {
        return kBadArgument;
    }
    return onLockedBoard(bdf, region, [&](Board& board) -> int32_t {
        // A backup is the whole region: anything shorter would leave part of it as it is now.
        if (length != sizeOfRegion(region)) {
            return kSizeNotAllowed;
        }
        return storeRegion(board, region, data, length, retries, progress);
    });
}

int32_t compareRegion(BoardRegion region, const uint8_t* data, uint32_t length, const char* bdf,
                      uint32_t retries, uint32_t& firstDifference) {
    firstDifference = 0;
    if (!isKnownRegion(region) || data == nullptr) {
        return kBadArgument;
    }
    if (length > sizeOfRegion(region)) {
        return kRegionTooSmall;
    }
    std::vector<uint8_t> buffer(sizeOfRegion(region), 0);
    uint32_t read = sizeOfRegion(region);
    int32_t result = readRegion(region, buffer.data(), read, bdf, retries);
    if (result != kOk) {
        return result;
    }
    auto mismatch = std::mismatch(data, data + length, buffer.begin());
    firstDifference = static_cast<uint32_t>(mismatch.first - data);
    return firstDifference == length ? kOk : kRegionDiffers;
}

int32_t eraseRegion(BoardRegion region, const char* bdf, uint32_t retries) {
    if (!isKnownRegion(region)) {
        return kBadArgument;
    }
    return onLockedBoard(bdf, region, [&](Board& board) -> int32_t {
        std::vector<uint8_t> erased(sizeOfRegion(region), 0xFF);
        return storeRegion(board, region, erased.data(), sizeOfRegion(region), retries, nullptr);
    });
}

int32_t readRegionVersion(BoardRegion region, char* out, uint32_t outSize, const char* bdf,
                          uint32_t retries) {
    if (!isKnownRegion(region)) {
        return kBadArgument;
    }
    return onLockedBoard(bdf, region, [&](Board& board) -> int32_t {
        std::vector<uint8_t> buffer(sizeOfRegion(region), 0);
        uint32_t length = sizeOfRegion(region);
        int32_t result = fetchRegion(board, region, buffer.data(), length, retries);
        if (result != kOk) {
            return result;
        }
        // The version is the image's own: a region with no image goes to the check whole.
        trimToImage(region, buffer.data(), length);
        return blobVersion(region, buffer.data(), length, out, outSize);
    });
}

int32_t readInfoBlockWindow(BoardRegion region, uint8_t* buffer, uint32_t bufferSize,
                            const char* bdf) {
    return onLockedBoard(bdf, region, [&](Board& board) -> int32_t {
        if (!isInfoBlockRegion(region)) {
            return kBadSelector;
        }
        boundedFill(buffer, bufferSize, 0);
        if (buffer == nullptr || sizeOfRegion(region) > bufferSize) {
            return kRegionTooSmall;
        }
        loadBoardInfoBlock(board, region, buffer, sizeOfRegion(region));
        return validateRegionBlob(region, buffer, sizeOfRegion(region), kAnyModel);
    });
}

namespace {

// Fills block (8192 bytes) with the board's valid board information block, from the block's
// window or from flash.
int32_t loadValidBlock(Board& board, BoardRegion region, bool fromWindow, uint32_t retries,
                       std::vector<uint8_t>& block) {
    if (!isInfoBlockRegion(region)) {
        return kBadSelector;
    }
    BoardLock lock;
    if (int32_t locked = lockBoard(board, lockPurpose(region), lock); locked != kOk) {
        return locked;
    }
    block.assign(kBlockSize, 0);
    int32_t result = loadBlock(board, region, fromWindow, block.data(), retries);
    if (result != kOk) {
        return result;
    }
    return validateRegionBlob(region, block.data(), kBlockSize, kAnyModel);
}

// loadValidBlock, and the block must be of the board's own model.
int32_t loadOwnBlock(Board& board, BoardRegion region, uint32_t retries,
                     std::vector<uint8_t>& block) {
    int32_t result = loadValidBlock(board, region, false, retries, block);
    if (result == kOk) {
        result = validateRegionBlob(region, block.data(), kBlockSize,
                                    static_cast<int32_t>(board.pci().modelIndex));
    }
    return result;
}

}  // namespace

int32_t checkBlobForBoard(BoardRegion region, const uint8_t* data, uint32_t length,
                          const char* bdf) {
    if (!isKnownRegion(region) || data == nullptr) {
        return kBadArgument;
    }
    return onBoard(
        bdf, [&](Board& board) -> int32_t { return checkBlobFor(board, region, data, length); });
}

int32_t carryBoardInfoIntoImage(uint8_t* image, uint32_t imageSize, uint32_t parts, const char* bdf,
                                uint32_t retries) {
    if (image == nullptr || imageSize != sizeOfRegion(BoardRegion::FlashImage)) {
        return kSizeNotAllowed;
    }
    // Both blocks are read and checked first, so the image changes only when every chosen one
    // is the board's own and valid.
    struct Part {
        uint32_t flag;
        BoardRegion region;
        std::vector<uint8_t> block;
    };
    Part blocks[] = {{kCuInfoPart, BoardRegion::CuInfoBlock, {}},
                     {kHwInfoPart, BoardRegion::HwInfoBlock, {}}};
    for (Part& part : blocks) {
        if ((parts & part.flag) == 0) {
            continue;
        }
        int32_t result = onBoard(bdf, [&](Board& board) -> int32_t {
            return loadOwnBlock(board, part.region, retries, part.block);
        });
        if (result != kOk) {
            return result;
        }
    }
    for (const Part& part : blocks) {
        if (!part.block.empty()) {
            boundedCopy(image + firmware::flashOffsetOfRegion(part.region), kBlockSize,
                        part.block.data(), kBlockSize);
        }
    }
    return kOk;
}

int32_t updateBoardInfoEntries(BoardRegion region, BoardInfoEntry* entries, uint32_t count,
                               const char* bdf, uint32_t retries) {
    // One hold from the read of the block to its write, so no other change comes between.
    return onLockedBoard(bdf, region, [&](Board& board) -> int32_t {
        std::vector<uint8_t> block;
        int32_t result = loadValidBlock(board, region, false, retries, block);
        if (result == kOk) {
            result = storeBoardInfoEntries(region, block.data(), entries, count);
        }
        if (result == kOk) {
            result = validateRegionBlob(region, block.data(), kBlockSize,
                                        static_cast<int32_t>(board.pci().modelIndex));
        }
        if (result == kOk) {
            result = storeRegion(board, region, block.data(), kBlockSize, retries, nullptr);
        }
        return result;
    });
}

int32_t readBoardInfoEntries(BoardRegion region, BoardInfoEntry* entries, uint32_t count,
                             bool fromWindow, const char* bdf, uint32_t retries) {
    return onBoard(bdf, [&](Board& board) -> int32_t {
        std::vector<uint8_t> block;
        int32_t result = loadValidBlock(board, region, fromWindow, retries, block);
        if (result == kOk) {
            result = findBoardInfoEntries(region, block.data(), entries, count);
        }
        return result;
    });
}

int32_t setBoardInfoValue(BoardRegion region, const char* key, const uint8_t* value,
                          uint32_t length, const char* bdf, uint32_t retries) {
    // An entry's length field is one byte: a longer value is refused before anything is read
    // or written.
    if (length > kMaxValueLength) {
        return onBoard(bdf, [](Board& /*board*/) -> int32_t { return kNotFound; });
    }
    BoardInfoEntry entry{key, 0, const_cast<uint8_t*>(value), length, false};
    int32_t result = updateBoardInfoEntries(region, &entry, 1, bdf, retries);
    if (result != kOk) {
        return result;
    }
    return entry.found ? kOk : kNotFound;
}

int32_t getBoardInfoValue(BoardRegion region, const char* key, uint8_t* buffer, uint32_t bufferSize,
                          bool fromWindow, const char* bdf, uint32_t retries) {
    BoardInfoEntry entry{key, 0, buffer, bufferSize, false};
    int32_t result = readBoardInfoEntries(region, &entry, 1, fromWindow, bdf, retries);
    if (result != kOk) {
        return result;
    }
    return entry.found ? kOk : kNotFound;
}

int32_t probeOptionRom(const char* bdf, uint32_t retries) {
    onLockedBoard(bdf, BoardRegion::OptionRom, [&](Board& board) -> int32_t {
        uint32_t length = sizeOfRegion(BoardRegion::OptionRom);
        std::vector<uint8_t> buffer(length, 0);
        return fetchRegion(board, BoardRegion::OptionRom, buffer.data(), length, retries);
    });
    return kOk;
}

int32_t raiseFirmwareFlag(const char* bdf) {
    return onBoard(bdf, [](Board& board) -> int32_t {
        raiseCommandFlag7(board);
        return kOk;
    });
}

int32_t readBoardStateFlag(const char* bdf, bool& raised) {
    return onBoard(bdf, [&](Board& board) -> int32_t {
        raised = readTelemetryField(board, tf::kBoardStateFlag) != 0;
        return kOk;
    });
}

int32_t readBoardStateWord(const char* bdf, uint32_t& word) {
    return onBoard(bdf, [&](Board& board) -> int32_t {
        word = readTelemetryField(board, tf::kBoardStateWord);
        return kOk;
    });
}

int32_t readInterfaceVersion(const char* bdf, uint32_t& version) {
    return onBoard(bdf, [&](Board& board) -> int32_t {
        version = readTelemetryField(board, tf::kInterfaceVersionHigh) << 4 |
                  readTelemetryField(board, tf::kInterfaceVersionLow);
        return kOk;
    });
}

int32_t readRegister(uint32_t offset, const char* bdf, uint32_t& value) {
    return onBoard(bdf, [&](Board& board) -> int32_t {
        value = readRegisterWord(board, offset);
        return kOk;
    });
}

int32_t deviceConsoleRead(char* buffer, uint32_t capacity, const char* bdf, bool wait) {
    return onBoard(bdf, [&](Board& board) -> int32_t {
        return readConsoleText(board, buffer, capacity, wait);
    });
}

int32_t deviceLogRead(char* text, uint32_t capacity, const char* bdf, uint32_t* cursor,
                      uint32_t& length) {
    length = 0;
    return onBoard(bdf, [&](Board& board) -> int32_t {
        if (capacity < kConsoleTextCapacity) {
            return kTooSmall;
        }
        length = readLogRing(board, text, cursor, false);
        return kOk;
    });
}

int32_t deviceConsoleCommand(const char* command, char* output, uint32_t capacity, const char* bdf,
                             uint32_t timeoutSeconds) {
    return onLockedBoard(bdf, "console", [&](Board& board) -> int32_t {
        if (capacity < kConsoleTextCapacity) {
            return kTooSmall;
        }
        return runConsoleCommand(board, command, output, timeoutSeconds);
    });
}

int32_t enableDevice(const char* bdf) {
    return onBoard(
        bdf, [](Board& board) -> int32_t { return enablePciDevice(board.pci().bdf.c_str()); });
}

int32_t setGttAllocation(bool prohibit, const char* bdf) {
    // The parameter is the driver's, so any known device will do, reachable board or not.
    int32_t result = kNoDevice;
    withDevice(bdf, [&](RegisteredDevice& device) {
        result = setGttAllocProhibited(prohibit, device.pci());
    });
    return result;
}

}  // namespace rudovad::maintenance
