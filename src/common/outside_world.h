// The library's one way to the outside: running a program, reading or writing a driver file,
// and mapping physical memory all go through outsideWorld(). By default that is the real
// world, whose parts the layers owning them install (host: programs and files; board:
// physical memory), so no layer names a higher one. A unit test puts a ScopedOutsideWorld in
// place to answer in process instead of a changed PATH or a system-call interceptor.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/driver_contract.h"

namespace rudovad {

// How one program run ended.
enum class ProgramEnd {
    Exited,          // ran to its end; exitStatus holds its status
    Signalled,       // ended by a signal it did not catch
    NotFound,        // no such program in the vetted search path
    SpawnFailed,     // the pipe, /dev/null or the process could not be made
    TimedOut,        // killed at the time limit
    OutputTooLarge,  // killed when its output passed the cap
    BadArgument,     // empty vector or name, a name with '/', an argument holding a NUL, or
                     // the line (arguments joined by single spaces) above kMaxCommandLength
};

// One program to run. argv[0] is a bare program name (no '/'), searched in the vetted path.
struct ProgramCall {
    std::vector<std::string> argv;
    size_t outputCap = driver::kCommandOutputCap;
    std::chrono::milliseconds timeout = driver::kCommandTimeout;
    // Inside a ReadOnceScope (host/read_once_scope.h), an equal call of the same scope runs
    // once and every later one gets its run. Off for a query that is asked again when it failed.
    bool sharedWithinCall = false;
};

struct ProgramRun {
    ProgramEnd end = ProgramEnd::SpawnFailed;
    int exitStatus = -1;  // valid when end is kExited
    std::string output;   // what it wrote to standard output, at most outputCap bytes
};

// Everything the library takes from or gives to the outside. The library's callers
// (host/command_runner.h, host/driver_text.h, board/physical_memory.h) keep their caches,
// checks and typed access above it; these are only the raw ways out.
class OutsideWorld {
  public:
    virtual ~OutsideWorld() = default;

    // Runs one program as host/command_runner.h describes runProgram, without the per-call
    // cache.
    virtual ProgramRun runProgram(const ProgramCall& call) = 0;

    // A driver file's whole text, as host/driver_text.h describes readDriverFile, without the
    // per-call cache.
    virtual bool readDriverFile(const std::string& path, std::string& text) = 0;
    // Writes text to an existing regular driver file; true when all of it was written.
    virtual bool writeDriverFile(const std::string& path, const std::string& text) = 0;

    // Maps size bytes of physical memory at address: the first requested byte, or null;
    // descriptor receives what unmapPhysical needs to release it (-1 on failure). The real
    // world maps the physical memory device, /dev/mem.
    virtual void* mapPhysical(uint64_t address, int32_t size, int& descriptor) = 0;
    // Releases a mapping made by mapPhysical with the same size and descriptor.
    virtual void unmapPhysical(void* pointer, int32_t size, int descriptor) = 0;

    // The folder of the boards' lock files (board/board_lock.h): /run/lock/rudovad unless a
    // test world keeps its machine's locks apart from every other process's.
    virtual std::string boardLockFolder() { return "/run/lock/rudovad"; }
};

// The world the library reaches now: the innermost ScopedOutsideWorld's, else the real one.
OutsideWorld& outsideWorld();

// The real world, whatever stands in front of it; a test double delegates to it for what it
// does not answer itself.
OutsideWorld& realOutsideWorld();

// The layers install their part of the real world when the library is loaded. Until a part is
// installed its calls fail safely (a spawn failure, no file, no mapping).
using ProgramRunnerPart = ProgramRun (*)(const ProgramCall& call);
using FileReaderPart = bool (*)(const std::string& path, std::string& text);
using FileWriterPart = bool (*)(const std::string& path, const std::string& text);
using MemoryMapperPart = void* (*)(const char* device, uint64_t address, int32_t size,
                                   int& descriptor);
using MemoryReleaserPart = void (*)(void* pointer, int32_t size, int descriptor);
bool installRealPrograms(ProgramRunnerPart run);
bool installRealDriverFiles(FileReaderPart read, FileWriterPart write);
bool installRealPhysicalMemory(MemoryMapperPart map, MemoryReleaserPart release);

// The real world's mapping of a device or file whose offsets are physical addresses, as its
// mapPhysical maps /dev/mem: a test world maps a memory file through it. The real world's
// unmapPhysical releases what it maps.
void* mapRealPhysicalMemory(const char* device, uint64_t address, int32_t size, int& descriptor);

// Test only: while it lives, outsideWorld() is replacement, in every thread of the process.
// Scopes nest; each restores the world it found. The replacement must outlive the scope.
class ScopedOutsideWorld {
  public:
    explicit ScopedOutsideWorld(OutsideWorld& replacement);
    ~ScopedOutsideWorld();
    ScopedOutsideWorld(const ScopedOutsideWorld&) = delete;
    ScopedOutsideWorld& operator=(const ScopedOutsideWorld&) = delete;

  private:
    OutsideWorld* previous_;
};

}  // namespace rudovad
