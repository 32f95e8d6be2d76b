// Machines for the board item tests: one GPU per case, each with its own telemetry registers
// and board information blocks, and the information document the real library makes of them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host_support.h"
#include "sim/board_contents.h"
#include "sim/firmware.h"

namespace rudovad::test {

using firmware::BoardRegion;
using sim::BoardInfoItem;
using sim::Telemetry;
using Bytes = std::vector<uint8_t>;

// What one simulated board holds. A block left unset reads as zeros (no block).
struct BoardCase {
    std::string deviceId = "a300";
    Telemetry telemetry;
    std::optional<std::vector<BoardInfoItem>> control;   // block 0
    std::optional<std::vector<BoardInfoItem>> hardware;  // block 1
};

// Block 1 items of a working board of the model, with extra items set or replaced.
inline std::vector<BoardInfoItem> hardwareItems(const std::string& deviceId,
                                                const std::vector<BoardInfoItem>& changes = {}) {
    std::vector<BoardInfoItem> items =
        sim::defaultHardwareItems(sim::modelIndexOf(deviceId), "0000:01:00.0");
    for (const BoardInfoItem& change : changes) {
        items = sim::withItem(items, change.key, change.value);
    }
    return items;
}

// Only "GPU_TYPE" of the model and the given items: every other key is missing.
inline std::vector<BoardInfoItem> sparseHardwareItems(const std::string& deviceId,
                                                      const std::vector<BoardInfoItem>& items) {
    std::vector<BoardInfoItem> all = {
        {"GPU_TYPE", sim::byteValue(sim::gpuTypeOfModel(sim::modelIndexOf(deviceId)))}};
    all.insert(all.end(), items.begin(), items.end());
    return all;
}

inline sim::MachineDesc boardMachine(const std::vector<BoardCase>& cases) {
    std::vector<std::string> models;
    for (const BoardCase& board : cases) {
        models.push_back(board.deviceId);
    }
    sim::MachineDesc desc = machineOfModels(models);
    for (size_t i = 0; i < cases.size(); ++i) {
        sim::BoardDesc& board = desc.gpus[i].board;
        board.registers = sim::telemetryRegisters(cases[i].telemetry);
        if (cases[i].control) {
            board.boardInfoBlock0 =
                sim::buildBoardInfoBlock(BoardRegion::CuInfoBlock, *cases[i].control);
        }
        if (cases[i].hardware) {
            board.boardInfoBlock1 =
                sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock, *cases[i].hardware);
        }
    }
    return desc;
}

inline Bytes text(const std::string& value) {
    return sim::textValue(value);
}

}  // namespace rudovad::test
