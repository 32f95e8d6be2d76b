// rudovad_host_bench: the exported calls of librudovad.so, loaded with dlopen as a host loads
// it, each beside its floor measured in the same run (host_floor.h). It must run inside a
// simulated machine:
//
//   rudovad-sim run [--machine FILE] -- rudovad_host_bench --lib build/lib/librudovad.so.1
//       [--benchmark_... options]
//
// Benchmarks: warm_info (a later idev_get_info) and warm_info_floor, first_info (the first call
// after loading, which discovers the GPUs) and first_info_floor, device (idev_get_device) and
// device_floor. Counters: gpus, and programs (run per call, from the machine's command log).
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "command_log.h"
#include "host_floor.h"
#include "library_under_test.h"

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

void setCounters(benchmark::State& state, const HostBench& bench, size_t programs) {
    state.counters["gpus"] = static_cast<double>(bench.warm.gpus.size());
    state.counters["programs"] = static_cast<double>(programs);
}

// Wall-clock time: most of a call's time is spent in the programs it runs and waits for.
template <typename Body>
void add(const char* name, Body body) {
    benchmark::RegisterBenchmark(name, body)->UseRealTime()->Unit(benchmark::kMicrosecond);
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
        for (auto _ : state) {
            benchmark::DoNotOptimize(doWarmCallAccesses(bench.warm));
        }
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
