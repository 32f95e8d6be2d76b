// rudovad_board_bench: the board-side work in process. The CRCs and the blob checks on their
// own; a block lookup on a loaded block; and, through the simulated firmware running in a
// thread of this process, a region read and a board information `set` of the maintenance
// interface, each beside the same transfers done bare (transfer_floor.h).
//
// Benchmarks: crc32/N, crc16/N (N bytes), zlib_crc32/N (zlib's CRC-32 with nothing around
// it, the floor of the CRC-32 and of the image check), validate_flash_image (1 MiB: both
// blocks, firmware and option ROM images), find_image_lengths (the image length search of
// that check alone), validate_info_block (8 KiB), lookup_board_info,
// region_read and region_read_floor (hw-info, 8 KiB), info_set and info_set_floor (one value
// of hw-info: the block read, changed, checked and written). Floors of transfers count the
// request pacing and the firmware's answer time (pacing_ms, answer_ms).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "board/board_info_block.h"
#include "board/board_info_lookup.h"
#include "board/crc.h"
#include "board/firmware_image.h"
#include "maintenance/maintenance.h"
#include "sim/board_contents.h"
#include "sim/machine.h"
#include "tests/maintenance/machine_in_process.h"
#include "transfer_floor.h"

namespace rudovad::bench {

namespace {

using Bytes = std::vector<uint8_t>;
namespace mt = maintenance;

constexpr BoardRegion kHwInfoRegion = BoardRegion::HwInfoBlock;
constexpr uint32_t kRetries = 3;
constexpr const char* kSetKey = "HW_PCB_VERSION";
constexpr const char* kLookupKey = "HW_SN";

Bytes randomBytes(size_t size) {
    std::mt19937 generator(7);
    Bytes bytes(size);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(generator());
    }
    return bytes;
}

// A full flash image of a model row 0 board: both blocks, and firmware and option ROM images
// that fill their regions nearly whole, so that their CRCs cover most of the megabyte.
Bytes fullFlashImage() {
    const std::string tag = sim::imageTagOfModel(0);
    const Bytes cu =
        sim::buildBoardInfoBlock(BoardRegion::CuInfoBlock, sim::defaultControlItems(0));
    const Bytes hw = sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock,
                                              sim::defaultHardwareItems(0, "0000:03:00.0"));
    const Bytes firmware = sim::controllerFirmware(tag, "2.4.1", 0x5F000);
    const Bytes rom = sim::optionRomImage(tag, 1, 1, 3, 0x7F000);
    Bytes image(0x100000, 0xFF);
    if (mt::assembleFlashImage(image.data(), static_cast<uint32_t>(image.size()), cu.data(),
                               hw.data(), firmware.data(), static_cast<uint32_t>(firmware.size()),
                               rom.data(), static_cast<uint32_t>(rom.size())) != BlobResult::Ok ||
        validateRegionBlob(BoardRegion::FlashImage, image.data(),
                           static_cast<uint32_t>(image.size()), 0) != BlobResult::Ok) {
        throw std::runtime_error("the benchmark's flash image does not validate");
    }
    return image;
}

void crc32Bench(benchmark::State& state) {
    const Bytes bytes = randomBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(boardCrc32(bytes.data(), static_cast<int32_t>(bytes.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void zlibCrc32Bench(benchmark::State& state) {
    const Bytes bytes = randomBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            crc32(0xFFFFFFFFul, bytes.data(), static_cast<uInt>(bytes.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void crc16Bench(benchmark::State& state) {
    const Bytes bytes = randomBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(boardCrc16(bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void validateFlashImageBench(benchmark::State& state) {
    const Bytes image = fullFlashImage();
    for (auto _ : state) {
        if (validateRegionBlob(BoardRegion::FlashImage, image.data(),
                               static_cast<uint32_t>(image.size()), 0) != BlobResult::Ok) {
            state.SkipWithError("the flash image no longer validates");
            break;
        }
    }
}

// The length search of both images of the flash image alone: the part of its check that is
// not CRC work.
void findImageLengthsBench(benchmark::State& state) {
    const Bytes image = fullFlashImage();
    for (auto _ : state) {
        benchmark::DoNotOptimize(findImageLength(image.data(), 0x60000) +
                                 findImageLength(image.data() + 0x80000, 0x80000));
    }
}

void validateInfoBlockBench(benchmark::State& state) {
    const Bytes block = sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock,
                                                 sim::defaultHardwareItems(0, "0000:03:00.0"));
    for (auto _ : state) {
        if (validateRegionBlob(BoardRegion::HwInfoBlock, block.data(),
                               static_cast<uint32_t>(block.size()), 0) != BlobResult::Ok) {
            state.SkipWithError("the block no longer validates");
            break;
        }
    }
}

// The default machine in process, its firmware answering in a thread.
struct BoardMachine {
    BoardMachine() : machine(sim::defaultMachineDesc()) {}
    testing::MachineInProcess machine;
    std::string bdf = "0000:03:00.0";
    Board& device() {
        RegisteredDevice* found = testing::MachineInProcess::device(bdf);
        if (found == nullptr || found->board() == nullptr) {
            throw std::runtime_error("the simulated GPU is not found");
        }
        return *found->board();
    }
};

void lookupBoardInfoBench(benchmark::State& state) {
    BoardMachine board;
    Board& device = board.device();
    uint8_t value[64] = {};
    for (auto _ : state) {
        if (!lookupBoardInfo(value, sizeof value, BoardRegion::HwInfoBlock, kLookupKey, device)) {
            state.SkipWithError("the serial number is not found");
            break;
        }
    }
}

void regionReadBench(benchmark::State& state) {
    BoardMachine board;
    board.device();
    Bytes buffer(0x2000);
    for (auto _ : state) {
        uint32_t length = static_cast<uint32_t>(buffer.size());
        if (mt::readRegion(kHwInfoRegion, buffer.data(), length, board.bdf.c_str(), kRetries) !=
            BoardResult::Ok) {
            state.SkipWithError("the read failed");
            break;
        }
    }
}

void addTimes(TransferTimes& sum, const TransferTimes& times) {
    sum.pacingSeconds += times.pacingSeconds;
    sum.answerSeconds += times.answerSeconds;
    sum.fetchSeconds += times.fetchSeconds;
}

void reportTimes(benchmark::State& state, const TransferTimes& sum) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["pacing_ms"] = 1000 * sum.pacingSeconds / iterations;
    state.counters["answer_ms"] = 1000 * sum.answerSeconds / iterations;
}

void regionReadFloorBench(benchmark::State& state) {
    BoardMachine board;
    Board& device = board.device();
    Bytes buffer(0x2000);
    TransferTimes sum;
    for (auto _ : state) {
        const TransferTimes times = bareRead(device, BoardRegion::HwInfoBlock, buffer);
        if (!times.done) {
            state.SkipWithError("the bare read failed");
            break;
        }
        addTimes(sum, times);
    }
    reportTimes(state, sum);
}

void infoSetBench(benchmark::State& state) {
    BoardMachine board;
    board.device();
    const Bytes value = sim::textValue("V1.0");
    for (auto _ : state) {
        if (mt::setBoardInfoValue(kHwInfoRegion, kSetKey, value.data(),
                                  static_cast<uint32_t>(value.size()), board.bdf.c_str(),
                                  kRetries) != EntryResult::Ok) {
            state.SkipWithError("the set failed");
            break;
        }
    }
}

// A set reads the block and writes it back: one bare read and one bare write of 8 KiB.
void infoSetFloorBench(benchmark::State& state) {
    BoardMachine board;
    Board& device = board.device();
    Bytes block(0x2000);
    TransferTimes sum;
    for (auto _ : state) {
        const TransferTimes read = bareRead(device, BoardRegion::HwInfoBlock, block);
        const TransferTimes write =
            read.done ? bareWrite(device, BoardRegion::HwInfoBlock, block) : TransferTimes{};
        if (!write.done) {
            state.SkipWithError("the bare read or write failed");
            break;
        }
        addTimes(sum, read);
        addTimes(sum, write);
    }
    reportTimes(state, sum);
}

void registerBenchmarks() {
    for (int64_t size : {int64_t{8192}, int64_t{1} << 20}) {
        benchmark::RegisterBenchmark("crc32", crc32Bench)->Arg(size)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("zlib_crc32", zlibCrc32Bench)
            ->Arg(size)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("crc16", crc16Bench)->Arg(size)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("validate_flash_image", validateFlashImageBench)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("find_image_lengths", findImageLengthsBench)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("validate_info_block", validateInfoBlockBench)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("lookup_board_info", lookupBoardInfoBench)
        ->Unit(benchmark::kMicrosecond);
    // The transfers sleep and wait for the firmware's thread: wall-clock time.
    struct Transfer {
        const char* name;
        void (*body)(benchmark::State&);
    };
    const Transfer transfers[] = {{"region_read", regionReadBench},
                                  {"region_read_floor", regionReadFloorBench},
                                  {"info_set", infoSetBench},
                                  {"info_set_floor", infoSetFloorBench}};
    for (const Transfer& transfer : transfers) {
        benchmark::RegisterBenchmark(transfer.name, transfer.body)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

}  // namespace rudovad::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    try {
        rudovad::bench::registerBenchmarks();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } catch (const std::exception& error) {
        std::cerr << "rudovad_board_bench: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
