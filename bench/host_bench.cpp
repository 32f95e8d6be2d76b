// rudovad_host_bench: the exported calls of librudovad.so, loaded with dlopen as a host loads
// it, each beside its floor measured in the same run (host_floor.h). It must run inside a
// simulated machine:
//
//   rudovad-sim run [--machine FILE] -- rudovad_host_bench --lib build/lib/librudovad.so.1
//       [--benchmark_... options]
//
// Benchmarks: warm_info (a later idev_get_info) and warm_info_floor, warm_info_paired (the two
// taking turns in one loop; counters floor_us, clear_us, extra_per_gpu_us), warm_info_own_work
// (the call in process with the outside answered from memory), first_info (the first call after
// loading, which discovers the GPUs) and first_info_floor, device (idev_get_device) and
// device_floor, and first_info_paired and device_paired (each beside its programs in one loop).
// Counters: gpus, programs (run per call, from the machine's command log), and in the paired
// loops and warm_info_own_work the heap allocations per call (allocation_counter.h):
// allocations, allocated_bytes, floor_allocations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "allocation_counter.h"
#include "api/callers_buffer.h"
#include "api/document.h"
#include "command_log.h"
#include "common/bounded.h"
#include "common/outside_world.h"
#include "host_floor.h"
#include "library_under_test.h"
#include "registry/device_registry.h"
#include "rudovad.h"

namespace rudovad::bench {

namespace {

constexpr unsigned int kDocumentRoom = 1u << 20;

struct HostBench {
    std::unique_ptr<LibraryUnderTest> library;
    CommandLog log;
    WarmCallAccesses warm;
    std::vector<ProgramCall> firstInfoPrograms;
    std::vector<ProgramCall> devicePrograms;
    std::vector<char> document = std::vector<char>(kDocumentRoom);

    int info() { return library->info(document.data(), kDocumentRoom); }
    int device() { return library->device(document.data(), kDocumentRoom); }

    // One call of each kind, to learn the programs it runs and to check it works.
    void learnPrograms() {
        library->reload();
        size_t mark = log.lineCount();
        if (info() != 0) {
            throw std::runtime_error("idev_get_info failed on this machine");
        }
        firstInfoPrograms = log.programsSince(mark);
        mark = log.lineCount();
        if (device() != 0) {
            throw std::runtime_error("idev_get_device failed on this machine");
        }
        devicePrograms = log.programsSince(mark);
    }
};

// The outside as a warm call meets it, answered from memory: each driver file is read from
// the machine once and then handed out again, and each register block is copied once and
// handed out as that copy. A call made against it costs only the library's own work.
class RememberedWorld : public OutsideWorld {
  public:
    ProgramRun runProgram(const ProgramCall& call) override {
        return realOutsideWorld().runProgram(call);
    }
    bool readDriverFile(const std::string& path, std::string& text) override {
        auto known = files_.find(path);
        if (known == files_.end()) {
            std::string read;
            const bool ok = realOutsideWorld().readDriverFile(path, read);
            known = files_.emplace(path, std::make_pair(ok, std::move(read))).first;
        }
        text = known->second.second;
        return known->second.first;
    }
    bool writeDriverFile(const std::string&, const std::string&) override { return false; }
    void* mapPhysical(uint64_t address, int32_t size, int& descriptor) override {
        std::vector<uint32_t>& copy = blocks_[{address, size}];
        if (copy.empty()) {
            int realDescriptor = -1;
            void* real = realOutsideWorld().mapPhysical(address, size, realDescriptor);
            if (real == nullptr) {
                descriptor = -1;
                return nullptr;
            }
            copy.resize((static_cast<size_t>(size) + 3) / 4);
            const auto* words = static_cast<const volatile uint32_t*>(real);
            for (size_t i = 0; i < copy.size(); ++i) {
                copy[i] = words[i];
            }
            realOutsideWorld().unmapPhysical(real, size, realDescriptor);
        }
        descriptor = kRememberedDescriptor;
        return copy.data();
    }
    void unmapPhysical(void*, int32_t, int) override {}

  private:
    // Never a real descriptor: nothing is closed for a remembered block.
    static constexpr int kRememberedDescriptor = 1 << 30;
    std::map<std::string, std::pair<bool, std::string>> files_;
    std::map<std::pair<uint64_t, int32_t>, std::vector<uint32_t>> blocks_;
};

// One warm call's work in process, out of line so that an instruction count can single it out
// (valgrind --tool=callgrind --toggle-collect='*ownWorkOnce*').
__attribute__((noinline)) void ownWorkOnce(std::vector<char>& document) {
    writeIntoCallersBuffer(document.data(), kDocumentRoom, writeInfoDocument);
}

void setCounters(benchmark::State& state, const HostBench& bench, size_t programs) {
    state.counters["gpus"] = static_cast<double>(bench.warm.registerBlocks.size());
    state.counters["programs"] = static_cast<double>(programs);
}

// Wall-clock time: most of a call's time is spent in the programs it runs and waits for.
template <typename Body>
benchmark::internal::Benchmark* add(const char* name, Body body) {
    return benchmark::RegisterBenchmark(name, body)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

using Clock = std::chrono::steady_clock;

// The most heap allocations a warm information call may make on average.
constexpr uint64_t kMostWarmCallAllocations = 5;

benchmark::Counter perIteration(Clock::duration total) {
    return benchmark::Counter(std::chrono::duration<double, std::micro>(total).count(),
                              benchmark::Counter::kAvgIterations);
}

// What the paired loop measured, summed over its iterations.
struct PairedTotals {
    Clock::duration callTime{};
    Clock::duration floorTime{};
    AllocationCount callAllocations;
    AllocationCount floorAllocations;
};

// A call and its floor in the same iterations, taking turns at going first, so that both meet
// the same state of the machine: the benchmark's time (manual) is the call's. Each side's time
// and heap allocations are counted only while it runs. prepare runs untimed before each call;
// call and floor say whether they worked.
template <typename Prepare, typename Call, typename Floor>
PairedTotals runPaired(benchmark::State& state, Prepare prepare, Call call, Floor floor) {
    PairedTotals totals;
    bool floorFirst = false;
    for (auto _ : state) {
        Clock::duration callTime{};
        for (int turn = 0; turn < 2; ++turn) {
            const bool floorNow = (turn == 0) == floorFirst;
            if (!floorNow) {
                prepare();
            }
            const AllocationCount allocatedBefore = allocationsSoFar();
            const Clock::time_point start = Clock::now();
            const bool done = floorNow ? floor() : call();
            (floorNow ? totals.floorTime : callTime) += Clock::now() - start;
            (floorNow ? totals.floorAllocations : totals.callAllocations) +=
                allocationsSoFar() - allocatedBefore;
            if (!done) {
                state.SkipWithError(floorNow ? "the floor's work failed" : "the call failed");
                return totals;
            }
        }
        floorFirst = !floorFirst;
        totals.callTime += callTime;
        state.SetIterationTime(std::chrono::duration<double>(callTime).count());
    }
    return totals;
}

// Heap allocations per call (counters allocations, allocated_bytes) and per floor
// (floor_allocations), averaged over the iterations.
void setAllocationCounters(benchmark::State& state, const PairedTotals& totals) {
    const auto perCall = [](uint64_t total) {
        return benchmark::Counter(static_cast<double>(total), benchmark::Counter::kAvgIterations);
    };
    state.counters["allocations"] = perCall(totals.callAllocations.allocations);
    state.counters["allocated_bytes"] = perCall(totals.callAllocations.bytes);
    state.counters["floor_allocations"] = perCall(totals.floorAllocations.allocations);
}

// A program-bound call beside the programs it runs (counter floor_us): through the library's
// runner, or bare as a host would start them itself.
template <typename Prepare, typename Call>
void addPaired(const char* name, HostBench& bench, const std::vector<ProgramCall>& programs,
               Prepare prepare, Call call, bool bare = false) {
    benchmark::RegisterBenchmark(
        name,
        [&bench, &programs, prepare, call, bare](benchmark::State& state) {
            const PairedTotals totals = runPaired(state, prepare, call, [&programs, bare] {
                return bare ? runProgramsBare(programs) : runPrograms(programs);
            });
            state.counters["floor_us"] = perIteration(totals.floorTime);
            setAllocationCounters(state, totals);
            setCounters(state, bench, programs.size());
        })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

void registerBenchmarks(HostBench& bench) {
    add("warm_info", [&bench](benchmark::State& state) {
        bench.info();
        for (auto _ : state) {
            if (bench.info() != 0) {
                state.SkipWithError("idev_get_info failed");
                break;
            }
        }
        setCounters(state, bench, 0);
    });
    add("warm_info_floor", [&bench](benchmark::State& state) {
        uint64_t bytes = 0;
        for (auto _ : state) {
            if (!doWarmCallAccesses(bench.warm, bytes)) {
                state.SkipWithError("a register block could not be mapped");
                break;
            }
            benchmark::DoNotOptimize(bytes);
        }
        setCounters(state, bench, 0);
    });
    // The warm call beside its floor (counter floor_us) and the clear of the caller's buffer
    // that every call must do (clear_us), timed right after the floor's accesses; extra_per_gpu_us
    // is what the call takes beyond both, per GPU; and the heap allocations of each.
    benchmark::RegisterBenchmark(
        "warm_info_paired",
        [&bench](benchmark::State& state) {
            bench.info();
            Clock::duration clearTime{};
            const PairedTotals totals = runPaired(
                state, [] {}, [&bench] { return bench.info() == 0; },
                [&bench, &clearTime] {
                    uint64_t bytes = 0;
                    const bool done = doWarmCallAccesses(bench.warm, bytes);
                    benchmark::DoNotOptimize(bytes);
                    const Clock::time_point accessed = Clock::now();
                    std::memset(bench.document.data(), 0, kDocumentRoom);
                    benchmark::ClobberMemory();
                    clearTime += Clock::now() - accessed;
                    return done;
                });
            const double gpus =
                static_cast<double>(std::max<size_t>(1, bench.warm.registerBlocks.size()));
            state.counters["floor_us"] = perIteration(totals.floorTime - clearTime);
            state.counters["clear_us"] = perIteration(clearTime);
            state.counters["extra_per_gpu_us"] = benchmark::Counter(
                std::chrono::duration<double, std::micro>(totals.callTime - totals.floorTime)
                        .count() /
                    gpus,
                benchmark::Counter::kAvgIterations);
            setAllocationCounters(state, totals);
            setCounters(state, bench, 0);
            // A warm call writes into storage the calls before it left: a few allocations at
            // most, whatever the number of GPUs.
            if (state.iterations() > 0 &&
                totals.callAllocations.allocations >
                    kMostWarmCallAllocations * static_cast<uint64_t>(state.iterations())) {
                state.SkipWithError("a warm call allocated more than its few times");
            }
        })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    // The library's own work in a warm call, in process: the same document written into the
    // caller's buffer with the outside answered from memory, so neither files nor /dev/mem are
    // reached.
    add("warm_info_own_work", [&bench](benchmark::State& state) {
        RememberedWorld remembered;
        ScopedOutsideWorld scope(remembered);
        forgetDevices();
        if (writeIntoCallersBuffer(bench.document.data(), kDocumentRoom, writeInfoDocument) !=
            RUDOVAD_RESULT_DONE) {
            state.SkipWithError("the document could not be built in process");
            return;
        }
        const AllocationCount allocatedBefore = allocationsSoFar();
        for (auto _ : state) {
            ownWorkOnce(bench.document);
        }
        const AllocationCount allocated = allocationsSoFar() - allocatedBefore;
        state.counters["allocations"] = benchmark::Counter(
            static_cast<double>(allocated.allocations), benchmark::Counter::kAvgIterations);
        forgetDevices();
        setCounters(state, bench, 0);
    });
    add("first_info", [&bench](benchmark::State& state) {
        size_t programs = 0;
        for (auto _ : state) {
            state.PauseTiming();
            bench.library->reload();
            const size_t mark = bench.log.lineCount();
            state.ResumeTiming();
            const int result = bench.info();
            state.PauseTiming();
            programs = bench.log.programsSince(mark).size();
            state.ResumeTiming();
            if (result != 0 || programs == 0) {
                state.SkipWithError("not a first call: it failed or ran no program");
                break;
            }
        }
        setCounters(state, bench, programs);
    });
    add("first_info_floor", [&bench](benchmark::State& state) {
        for (auto _ : state) {
            if (!runPrograms(bench.firstInfoPrograms)) {
                state.SkipWithError("a program did not run to its end");
                break;
            }
        }
        setCounters(state, bench, bench.firstInfoPrograms.size());
    });
    add("device", [&bench](benchmark::State& state) {
        for (auto _ : state) {
            if (bench.device() != 0) {
                state.SkipWithError("idev_get_device failed");
                break;
            }
        }
        setCounters(state, bench, bench.devicePrograms.size());
    });
    add("device_floor", [&bench](benchmark::State& state) {
        for (auto _ : state) {
            if (!runPrograms(bench.devicePrograms)) {
                state.SkipWithError("a program did not run to its end");
                break;
            }
        }
        setCounters(state, bench, bench.devicePrograms.size());
    });
    // The two program-bound calls beside their floors in one loop, as warm_info_paired.
    addPaired(
        "first_info_paired", bench, bench.firstInfoPrograms, [&bench] { bench.library->reload(); },
        [&bench] { return bench.info() == 0; });
    addPaired(
        "device_paired", bench, bench.devicePrograms, [] {},
        [&bench] { return bench.device() == 0; });
    // The same against the programs started bare: what the library's way of starting them costs.
    addPaired(
        "first_info_paired_bare", bench, bench.firstInfoPrograms,
        [&bench] { bench.library->reload(); }, [&bench] { return bench.info() == 0; }, true);
    addPaired(
        "device_paired_bare", bench, bench.devicePrograms, [] {},
        [&bench] { return bench.device() == 0; }, true);
}

// --lib PATH, taken out of the arguments Google Benchmark leaves.
std::string libraryPath(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--lib") == 0) {
            return argv[i + 1];
        }
    }
    return "";
}

}  // namespace

}  // namespace rudovad::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string path = rudovad::bench::libraryPath(argc, argv);
    if (path.empty() || argc != 3) {
        std::cerr << "usage: rudovad_host_bench --lib LIBRARY [--benchmark_... options]\n";
        return 2;
    }
    try {
        rudovad::bench::HostBench bench;
        bench.library = std::make_unique<rudovad::bench::LibraryUnderTest>(path);
        bench.warm = rudovad::bench::warmCallAccesses();
        // A floor that does other work than the call would make every warm ratio wrong.
        const std::vector<std::string> differences =
            rudovad::bench::differencesFromTheCall(bench.warm);
        for (const std::string& difference : differences) {
            std::cerr << "rudovad_host_bench: warm call and floor differ: " << difference << "\n";
        }
        if (!differences.empty()) {
            return 1;
        }
        bench.learnPrograms();
        rudovad::bench::registerBenchmarks(bench);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } catch (const std::exception& error) {
        std::cerr << "rudovad_host_bench: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
