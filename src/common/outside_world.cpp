/*
 * Forwards each call to the outside through function pointers held in atomics, which start null
 * and are filled by the install functions. outsideWorld() picks the target anew each time it is
 * called: the replacement when one is set, otherwise the one static real world. Release stores
 * paired with acquire loads ensure that a thread seeing a pointer also sees what was written
 * before it was stored.
 */
#include "common/outside_world.h"

#include <atomic>

namespace rudovad {

namespace {

// Plain pointers, constant-initialised, so a part installed by another file's static
// initialisation is never overwritten by this one's.
std::atomic<ProgramRunnerPart> realProgramRunner{nullptr};
std::atomic<FileReaderPart> realFileReader{nullptr};
std::atomic<FileWriterPart> realFileWriter{nullptr};
std::atomic<MemoryMapperPart> realMemoryMapper{nullptr};
std::atomic<MemoryReleaserPart> realMemoryReleaser{nullptr};

constexpr const char* kPhysicalMemoryDevice = "/dev/mem";

class RealOutsideWorld final : public OutsideWorld {
  public:
    ProgramRun runProgram(const ProgramCall& call) override {
        const ProgramRunnerPart run = realProgramRunner.load(std::memory_order_acquire);
        // The default ProgramRun reads as SpawnFailed with exit status -1 and no output.
        return run != nullptr ? run(call) : ProgramRun{};
    }
    bool readDriverFile(const std::string& path, std::string& text) override {
        const FileReaderPart read = realFileReader.load(std::memory_order_acquire);
        // Cleared before the null check, so a call with no reader installed leaves no old text
        // behind.
        text.clear();
        return read != nullptr && read(path, text);
    }
    bool writeDriverFile(const std::string& path, const std::string& text) override {
        const FileWriterPart write = realFileWriter.load(std::memory_order_acquire);
        return write != nullptr && write(path, text);
    }
    void* mapPhysical(uint64_t address, int32_t size, int& descriptor) override {
        return mapRealPhysicalMemory(kPhysicalMemoryDevice, address, size, descriptor);
    }
    void unmapPhysical(void* pointer, int32_t size, int descriptor) override {
        const MemoryReleaserPart release = realMemoryReleaser.load(std::memory_order_acquire);
        if (release != nullptr) {
            release(pointer, size, descriptor);
        }
    }
};

RealOutsideWorld realWorld;
std::atomic<OutsideWorld*> replacedWorld{nullptr};

}  // namespace

OutsideWorld& outsideWorld() {
    OutsideWorld* replacement = replacedWorld.load(std::memory_order_acquire);
    return replacement != nullptr ? *replacement : realWorld;
}

OutsideWorld& realOutsideWorld() {
    return realWorld;
}

bool installRealPrograms(ProgramRunnerPart run) {
    realProgramRunner.store(run, std::memory_order_release);
    return true;
}

bool installRealDriverFiles(FileReaderPart read, FileWriterPart write) {
    // Two separate stores: a concurrent call can see the new reader beside the old writer.
    realFileReader.store(read, std::memory_order_release);
    realFileWriter.store(write, std::memory_order_release);
    return true;
}

bool installRealPhysicalMemory(MemoryMapperPart map, MemoryReleaserPart release) {
    realMemoryMapper.store(map, std::memory_order_release);
    realMemoryReleaser.store(release, std::memory_order_release);
    return true;
}

void* mapRealPhysicalMemory(const char* device, uint64_t address, int32_t size, int& descriptor) {
    const MemoryMapperPart map = realMemoryMapper.load(std::memory_order_acquire);
    // Set before the mapper runs, so the paths that return null without calling it still report
    // -1.
    descriptor = -1;
    return map != nullptr && device != nullptr ? map(device, address, size, descriptor) : nullptr;
}

ScopedOutsideWorld::ScopedOutsideWorld(OutsideWorld& replacement)
    : previous_(replacedWorld.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedOutsideWorld::~ScopedOutsideWorld() {
    // Scopes must end in reverse order. If A began before B but ends first, the real world returns
    // while B lives, and B's end then puts A's replacement back.
    replacedWorld.store(previous_, std::memory_order_release);
}

}  // namespace rudovad
