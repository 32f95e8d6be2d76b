// Operations on one board named by its BDF: flash regions through the firmware mailbox, single
// board information entries, firmware registers, log and console, host switches.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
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

constexpr uint32_t kBlockSize = kBoardInfoBlockSize;

// Runs operation on the board of the GPU at bdf (the first GPU for null) under the registry's
// lock and gives its result, of the operation's family. A GPU whose memory regions do not hold
// its board counts as no device (NoDevice): nothing is read or written at addresses that may not
// be its own.
template <typename Operation, typename Family = std::invoke_result_t<Operation, Board&>>
Family onBoard(const char* bdf, Operation operation) {
    Family result = Family::NoDevice;
    withDevice(bdf, [&](RegisteredDevice& device) {
        if (Board* board = device.board()) {
            result = operation(*board);
        }
    });
    return result;
}

// Takes the board's lock for an operation that posts a mailbox request or reads a window a
// change can be writing, without waiting: Ok while lock holds it, BoardBusy when another
// process or thread has it, BoardLockUnavailable when it cannot be had.
// what is the region's number, or what else the holder uses the board for.
BoardResult lockBoard(const Board& board, const std::string& what, BoardLock& lock) {
    lock = BoardLock::tryTake(board.pci().bdf, what);
    switch (lock.state()) {
        case BoardLockState::Held:
            return BoardResult::Ok;
        case BoardLockState::Busy:
            return BoardResult::BoardBusy;
        case BoardLockState::Unavailable:
            break;
    }
    return BoardResult::BoardLockUnavailable;
}

std::string lockPurpose(BoardRegion region) {
    return std::to_string(firmware::regionNumber(region));
}

// onBoard, with the board's lock taken for what first: the lock's result when it is not held.
template <typename Operation, typename Family = std::invoke_result_t<Operation, Board&>>
Family onLockedBoard(const char* bdf, const std::string& what, Operation operation) {
    return onBoard(bdf, [&](Board& board) -> Family {
        BoardLock lock;
        if (BoardResult locked = lockBoard(board, what, lock); locked != BoardResult::Ok) {
            return resultAs<Family>(locked);
        }
        return operation(board);
    });
}

template <typename Operation, typename Family = std::invoke_result_t<Operation, Board&>>
Family onLockedBoard(const char* bdf, BoardRegion region, Operation operation) {
    return onLockedBoard(bdf, lockPurpose(region), operation);
}

// Reads a whole region into buffer (of length bytes): length becomes the region's size, erased
// bytes included.
BoardResult fetchRegion(Board& board, BoardRegion region, uint8_t* buffer, uint32_t& length,
                        uint32_t retries) {
    if (sizeOfRegion(region) > length) {
        return BoardResult::RegionTooSmall;
    }
    length = sizeOfRegion(region);
    return readBoardRegion(board, region, buffer, length, retries);
}

// The length an image region read whole is trimmed to; other regions stay whole.
// NoImageInRegion when an image region holds no image (length stays the region's size).
BoardResult trimToImage(BoardRegion region, const uint8_t* buffer, uint32_t& length) {
    if (!isImageRegion(region)) {
        return BoardResult::Ok;
    }
    uint32_t imageLength = findImageLength(buffer, length);
    if (imageLength == 0) {
        return BoardResult::NoImageInRegion;
    }
    length = imageLength;
    return BoardResult::Ok;
}

BoardResult storeRegion(Board& board, BoardRegion region, const uint8_t* data, uint32_t length,
                        uint32_t retries, TransferProgress progress) {
    if (length > sizeOfRegion(region)) {
        return BoardResult::RegionTooSmall;
    }
    return writeBoardRegion(board, region, data, length, retries, progress);
}

BoardResult loadBlock(Board& board, BoardRegion region, bool fromWindow, uint8_t* block,
                      uint32_t retries) {
    if (fromWindow) {
        loadBoardInfoBlock(board, region, block, kBlockSize);
        return BoardResult::Ok;
    }
    uint32_t length = kBlockSize;
    return fetchRegion(board, region, block, length, retries);
}

// The model-aware check of a blob before it is written to this board. A flash image must also
// carry valid board information blocks of the board's model: writing it replaces both.
BoardResult checkBlobFor(const Board& board, BoardRegion region, const uint8_t* data,
                         uint32_t length) {
    const uint32_t modelRow = board.pci().modelIndex;
    BlobResult result = validateRegionBlob(region, data, length, modelRow);
    if (result == BlobResult::Ok && region == BoardRegion::FlashImage) {
        ImageBoardInfo parts;
        result = checkImageBoardInfo(data, length, modelRow, parts);
    }
    return resultAs<BoardResult>(result);
}

}  // namespace

bool boardExists(const char* bdf) {
    return bdf != nullptr && onBoard(bdf, [](Board& /*board*/) -> BoardResult {
                                 return BoardResult::Ok;
                             }) == BoardResult::Ok;
}

BoardResult readRegion(BoardRegion region, uint8_t* buffer, uint32_t& length, const char* bdf,
                       uint32_t retries) {
    boundedFill(buffer, length, 0);
    if (!isKnownRegion(region) || buffer == nullptr) {
        return BoardResult::BadArgument;
    }
    return onLockedBoard(bdf, region, [&](Board& board) -> BoardResult {
        return fetchRegion(board, region, buffer, length, retries);
    });
}

BoardResult readRegionTrimmed(BoardRegion region, uint8_t* buffer, uint32_t& length,
                              const char* bdf, uint32_t retries) {
    BoardResult result = readRegion(region, buffer, length, bdf, retries);
    if (result != BoardResult::Ok) {
        return result;
    }
    return trimToImage(region, buffer, length);
}

BoardResult writeRegion(BoardRegion region, const uint8_t* data, uint32_t length, const char* bdf,
                        uint32_t retries, TransferProgress progress) {
    if (!isKnownRegion(region) || data == nullptr) {
        return BoardResult::BadArgument;
    }
    return onLockedBoard(bdf, region, [&](Board& board) -> BoardResult {
        BoardResult result = checkBlobFor(board, region, data, length);
        if (result != BoardResult::Ok) {
            return result;
        }
        return storeRegion(board, region, data, length, retries, progress);
    });
}

BoardResult writeRegionForced(BoardRegion region, const uint8_t* data, uint32_t length,
                              const char* bdf, uint32_t retries, TransferProgress progress) {
    if (!isKnownRegion(region) || data == nullptr) {
        return BoardResult::BadArgument;
    }
    return onLockedBoard(bdf, region, [&](Board& board) -> BoardResult {
        if (BlobResult check = validateRegionBlob(region, data, length, kAnyModel);
            check != BlobResult::Ok) {
            return resultAs<BoardResult>(check);
        }
        return storeRegion(board, region, data, length, retries, progress);
    });
}

BoardResult restoreRegion(BoardRegion region, const uint8_t* data, uint32_t length, const char* bdf,
                          uint32_t retries, TransferProgress progress) {
    if (!isKnownRegion(region) || data == nullptr) {
        return BoardResult::BadArgument;
    }
    return onLockedBoard(bdf, region, [&](Board& board) -> BoardResult {
        // A backup is the whole region: anything shorter would leave part of it as it is now.
        if (length != sizeOfRegion(region)) {
            return BoardResult::SizeNotAllowed;
        }
        return storeRegion(board, region, data, length, retries, progress);
    });
}

BoardResult compareRegion(BoardRegion region, const uint8_t* data, uint32_t length, const char* bdf,
                          uint32_t retries, uint32_t& firstDifference) {
    firstDifference = 0;
    if (!isKnownRegion(region) || data == nullptr) {
        return BoardResult::BadArgument;
    }
    if (length > sizeOfRegion(region)) {
        return BoardResult::RegionTooSmall;
    }
    std::vector<uint8_t> buffer(sizeOfRegion(region), 0);
    uint32_t read = sizeOfRegion(region);
    BoardResult result = readRegion(region, buffer.data(), read, bdf, retries);
    if (result != BoardResult::Ok) {
        return result;
    }
    auto mismatch = std::mismatch(data, data + length, buffer.begin());
    firstDifference = static_cast<uint32_t>(mismatch.first - data);
    return firstDifference == length ? BoardResult::Ok : BoardResult::RegionDiffers;
}

BoardResult eraseRegion(BoardRegion region, const char* bdf, uint32_t retries) {
    if (!isKnownRegion(region)) {
        return BoardResult::BadArgument;
    }
    return onLockedBoard(bdf, region, [&](Board& board) -> BoardResult {
        std::vector<uint8_t> erased(sizeOfRegion(region), 0xFF);
        return storeRegion(board, region, erased.data(), sizeOfRegion(region), retries, nullptr);
    });
}

BoardResult readRegionVersion(BoardRegion region, char* out, uint32_t outSize, const char* bdf,
                              uint32_t retries) {
    if (!isKnownRegion(region)) {
        return BoardResult::BadArgument;
    }
    return onLockedBoard(bdf, region, [&](Board& board) -> BoardResult {
        std::vector<uint8_t> buffer(sizeOfRegion(region), 0);
        uint32_t length = sizeOfRegion(region);
        BoardResult result = fetchRegion(board, region, buffer.data(), length, retries);
        if (result != BoardResult::Ok) {
            return result;
        }
        // The version is the image's own: a region with no image goes to the check whole.
        trimToImage(region, buffer.data(), length);
        return resultAs<BoardResult>(blobVersion(region, buffer.data(), length, out, outSize));
    });
}

BoardResult readInfoBlockWindow(BoardRegion region, uint8_t* buffer, uint32_t bufferSize,
                                const char* bdf) {
    return onLockedBoard(bdf, region, [&](Board& board) -> BoardResult {
        if (!isInfoBlockRegion(region)) {
            return BoardResult::BadSelector;
        }
        boundedFill(buffer, bufferSize, 0);
        if (buffer == nullptr || sizeOfRegion(region) > bufferSize) {
            return BoardResult::RegionTooSmall;
        }
        loadBoardInfoBlock(board, region, buffer, sizeOfRegion(region));
        return resultAs<BoardResult>(
            validateRegionBlob(region, buffer, sizeOfRegion(region), kAnyModel));
    });
}

namespace {

// Fills block (8192 bytes) with the board's valid board information block, from the block's
// window or from flash.
BoardResult loadValidBlock(Board& board, BoardRegion region, bool fromWindow, uint32_t retries,
                           std::vector<uint8_t>& block) {
    if (!isInfoBlockRegion(region)) {
        return BoardResult::BadSelector;
    }
    BoardLock lock;
    if (BoardResult locked = lockBoard(board, lockPurpose(region), lock);
        locked != BoardResult::Ok) {
        return locked;
    }
    block.assign(kBlockSize, 0);
    BoardResult result = loadBlock(board, region, fromWindow, block.data(), retries);
    if (result != BoardResult::Ok) {
        return result;
    }
    return resultAs<BoardResult>(validateRegionBlob(region, block.data(), kBlockSize, kAnyModel));
}

// loadValidBlock, and the block must be of the board's own model.
BoardResult loadOwnBlock(Board& board, BoardRegion region, uint32_t retries,
                         std::vector<uint8_t>& block) {
    BoardResult result = loadValidBlock(board, region, false, retries, block);
    if (result == BoardResult::Ok) {
        result = resultAs<BoardResult>(
            validateRegionBlob(region, block.data(), kBlockSize, board.pci().modelIndex));
    }
    return result;
}

}  // namespace

BoardResult checkBlobForBoard(BoardRegion region, const uint8_t* data, uint32_t length,
                              const char* bdf) {
    if (!isKnownRegion(region) || data == nullptr) {
        return BoardResult::BadArgument;
    }
    return onBoard(bdf, [&](Board& board) -> BoardResult {
        return checkBlobFor(board, region, data, length);
    });
}

BoardResult carryBoardInfoIntoImage(uint8_t* image, uint32_t imageSize, uint32_t parts,
                                    const char* bdf, uint32_t retries) {
    if (image == nullptr || imageSize != sizeOfRegion(BoardRegion::FlashImage)) {
        return BoardResult::SizeNotAllowed;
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
        BoardResult result = onBoard(bdf, [&](Board& board) -> BoardResult {
            return loadOwnBlock(board, part.region, retries, part.block);
        });
        if (result != BoardResult::Ok) {
            return result;
        }
    }
    for (const Part& part : blocks) {
        if (!part.block.empty()) {
            boundedCopy(image + firmware::flashOffsetOfRegion(part.region), kBlockSize,
                        part.block.data(), kBlockSize);
        }
    }
    return BoardResult::Ok;
}

EntryResult updateBoardInfoEntries(BoardRegion region, BoardInfoEntry* entries, uint32_t count,
                                   const char* bdf, uint32_t retries) {
    // One hold from the read of the block to its write, so no other change comes between.
    return onLockedBoard(bdf, region, [&](Board& board) -> EntryResult {
        std::vector<uint8_t> block;
        EntryResult result =
            resultAs<EntryResult>(loadValidBlock(board, region, false, retries, block));
        if (result == EntryResult::Ok) {
            result = storeBoardInfoEntries(region, block.data(), entries, count);
        }
        if (result == EntryResult::Ok) {
            result = resultAs<EntryResult>(
                validateRegionBlob(region, block.data(), kBlockSize, board.pci().modelIndex));
        }
        if (result == EntryResult::Ok) {
            result = resultAs<EntryResult>(
                storeRegion(board, region, block.data(), kBlockSize, retries, nullptr));
        }
        return result;
    });
}

EntryResult readBoardInfoEntries(BoardRegion region, BoardInfoEntry* entries, uint32_t count,
                                 bool fromWindow, const char* bdf, uint32_t retries) {
    return onBoard(bdf, [&](Board& board) -> EntryResult {
        std::vector<uint8_t> block;
        EntryResult result =
            resultAs<EntryResult>(loadValidBlock(board, region, fromWindow, retries, block));
        if (result == EntryResult::Ok) {
            result = findBoardInfoEntries(region, block.data(), entries, count);
        }
        return result;
    });
}

EntryResult setBoardInfoValue(BoardRegion region, const char* key, const uint8_t* value,
                              uint32_t length, const char* bdf, uint32_t retries) {
    // An entry's length field is one byte: a longer value is refused before anything is read
    // or written.
    if (length > kBoardInfoMaxValueLength) {
        return onBoard(bdf, [](Board& /*board*/) -> EntryResult { return EntryResult::NotFound; });
    }
    BoardInfoEntry entry{key, 0, const_cast<uint8_t*>(value), length, false};
    EntryResult result = updateBoardInfoEntries(region, &entry, 1, bdf, retries);
    if (result != EntryResult::Ok) {
        return result;
    }
    return entry.found ? EntryResult::Ok : EntryResult::NotFound;
}

EntryResult getBoardInfoValue(BoardRegion region, const char* key, uint8_t* buffer,
                              uint32_t bufferSize, bool fromWindow, const char* bdf,
                              uint32_t retries) {
    BoardInfoEntry entry{key, 0, buffer, bufferSize, false};
    EntryResult result = readBoardInfoEntries(region, &entry, 1, fromWindow, bdf, retries);
    if (result != EntryResult::Ok) {
        return result;
    }
    return entry.found ? EntryResult::Ok : EntryResult::NotFound;
}

void probeOptionRom(const char* bdf, uint32_t retries) {
    onLockedBoard(bdf, BoardRegion::OptionRom, [&](Board& board) -> BoardResult {
        uint32_t length = sizeOfRegion(BoardRegion::OptionRom);
        std::vector<uint8_t> buffer(length, 0);
        return fetchRegion(board, BoardRegion::OptionRom, buffer.data(), length, retries);
    });
}

BoardResult raiseFirmwareFlag(const char* bdf) {
    return onBoard(bdf, [](Board& board) -> BoardResult {
        raiseCommandFlag7(board);
        return BoardResult::Ok;
    });
}

BoardResult readBoardStateFlag(const char* bdf, bool& raised) {
    return onBoard(bdf, [&](Board& board) -> BoardResult {
        raised = readTelemetryField(board, tf::kBoardStateFlag) != 0;
        return BoardResult::Ok;
    });
}

BoardResult readBoardStateWord(const char* bdf, uint32_t& word) {
    return onBoard(bdf, [&](Board& board) -> BoardResult {
        word = readTelemetryField(board, tf::kBoardStateWord);
        return BoardResult::Ok;
    });
}

BoardResult readInterfaceVersion(const char* bdf, uint32_t& version) {
    return onBoard(bdf, [&](Board& board) -> BoardResult {
        version = readTelemetryField(board, tf::kInterfaceVersionHigh) << 4 |
                  readTelemetryField(board, tf::kInterfaceVersionLow);
        return BoardResult::Ok;
    });
}

BoardResult readRegister(uint32_t offset, const char* bdf, uint32_t& value) {
    return onBoard(bdf, [&](Board& board) -> BoardResult {
        value = readRegisterWord(board, offset);
        return BoardResult::Ok;
    });
}

ConsoleResult deviceConsoleRead(char* buffer, uint32_t capacity, const char* bdf, bool wait) {
    return onBoard(bdf, [&](Board& board) -> ConsoleResult {
        return readConsoleText(board, buffer, capacity, wait);
    });
}

ConsoleResult deviceLogRead(char* text, uint32_t capacity, const char* bdf, uint32_t* cursor,
                            uint32_t& length) {
    length = 0;
    return onBoard(bdf, [&](Board& board) -> ConsoleResult {
        if (capacity < kConsoleTextCapacity) {
            return ConsoleResult::StreamFilledBuffer;
        }
        length = readLogRing(board, text, cursor, false);
        return ConsoleResult::Ok;
    });
}

ConsoleResult deviceConsoleCommand(const char* command, char* output, uint32_t capacity,
                                   const char* bdf, uint32_t timeoutSeconds) {
    return onLockedBoard(bdf, "console", [&](Board& board) -> ConsoleResult {
        if (capacity < kConsoleTextCapacity) {
            return ConsoleResult::StreamFilledBuffer;
        }
        return runConsoleCommand(board, command, output, timeoutSeconds);
    });
}

BoardResult enableDevice(const char* bdf) {
    return onBoard(
        bdf, [](Board& board) -> BoardResult { return enablePciDevice(board.pci().bdf.c_str()); });
}

std::optional<CommandResult> setGttAllocation(bool prohibit, const char* bdf) {
    // The parameter is the driver's, so any known device will do, reachable board or not.
    std::optional<CommandResult> result;
    withDevice(bdf, [&](RegisteredDevice& device) {
        result = setGttAllocProhibited(prohibit, device.pci());
    });
    return result;
}

}  // namespace rudovad::maintenance
