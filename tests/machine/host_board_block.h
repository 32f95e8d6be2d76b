// A board information block 1 as the board's production tools write it, for the memory share
// tests: header, entry table, data header and packed values, every number big-endian and
// guarded by CRC-16/MODBUS.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rudovad::test {

inline uint16_t modbusCrc(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                                 : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

inline void putBigEndian16(std::vector<uint8_t>& block, size_t at, uint32_t value) {
    block[at] = static_cast<uint8_t>(value >> 8);
    block[at + 1] = static_cast<uint8_t>(value);
}

using BoardEntry = std::pair<std::string, std::vector<uint8_t>>;

// Block 1 holding "DATA_LENGTH" (the data header) and then entries, in order.
inline std::vector<uint8_t> hardwareInfoBlock(const std::vector<BoardEntry>& entries) {
    constexpr size_t kBlockSize = 8192;
    constexpr size_t kEntriesAt = 32;
    constexpr size_t kDataHeaderAt = 4096;
    constexpr size_t kValuesAt = 4128;
    std::vector<uint8_t> block(kBlockSize, 0);
    block[0] = 'H';
    block[1] = 'W';
    block[2] = 'G';
    block[3] = '0';
    std::vector<BoardEntry> all = {{"DATA_LENGTH", std::vector<uint8_t>(32, 0)}};
    all.insert(all.end(), entries.begin(), entries.end());
    size_t valueOffset = 0;
    size_t valuesLength = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        size_t at = kEntriesAt + 32 * i;
        for (size_t c = 0; c < all[i].first.size() && c < 27; ++c) {
            block[at + c] = static_cast<uint8_t>(all[i].first[c]);
        }
        block[at + 28] = 1;
        putBigEndian16(block, at + 29, static_cast<uint32_t>(valueOffset));
        block[at + 31] = static_cast<uint8_t>(all[i].second.size());
        if (i > 0) {
            for (size_t b = 0; b < all[i].second.size(); ++b) {
                block[kDataHeaderAt + valueOffset + b] = all[i].second[b];
            }
            valuesLength += all[i].second.size();
        }
        valueOffset += all[i].second.size();
    }
    const size_t tableLength = 32 * all.size();
    putBigEndian16(block, 4, static_cast<uint32_t>(tableLength));
    putBigEndian16(block, 6, modbusCrc(&block[kEntriesAt], tableLength));
    // Block 1 keeps its data length at the odd offset 4107.
    putBigEndian16(block, 4107, static_cast<uint32_t>(valuesLength));
    putBigEndian16(block, 4102, modbusCrc(&block[kValuesAt], valuesLength));
    putBigEndian16(block, 4126, modbusCrc(&block[kDataHeaderAt], 30));
    return block;
}

// The "GPU_TYPE" byte that stands for the model with this device ID.
inline uint8_t gpuTypeOf(const std::string& deviceId) {
    if (deviceId == "a200") {
        return 1;
    }
    if (deviceId == "a210") {
        return 2;
    }
    return deviceId == "a310" ? 3 : 0;
}

}  // namespace rudovad::test
