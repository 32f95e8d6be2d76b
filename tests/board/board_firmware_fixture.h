// One simulated board in a memory file, its firmware running, and the library's physical
// memory layer pointed at the file.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "board/board.h"
#include "common/pci_function.h"
#include "sim/firmware.h"
#include "tests/unit/board_memory_file.h"

namespace rudovad::testing {

class BoardWithFirmware : public ::testing::Test {
  protected:
    // Starts the firmware for a board of the given model row.
    void start(uint32_t modelRow, const sim::BoardDesc& board = {}) {
        firmware.reset();
        pci = testDevice(modelRow);
        device.boardInfoCache = {};
        device.boardInfoValid = {};
        firmware = std::make_unique<sim::Firmware>(
            memory.path(),
            std::vector<sim::FirmwareBoard>{{modelRow, {kTestRegion0, kTestRegion1}, board}});
    }
    void SetUp() override { start(0); }

    MemoryFile memory{kTestMemorySize};
    PciFunction pci;
    Board device{pci};
    std::unique_ptr<sim::Firmware> firmware;
};

inline std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

}  // namespace rudovad::testing
