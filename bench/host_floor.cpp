/*
 * Lists the register blocks and driver files a warm information call touches and replays that list
 * with bare system calls, as a lower bound on the call's cost. warmCallAccesses builds the list
 * from a fresh discovery, doWarmCallAccesses performs it without any discovery of its own, and
 * differencesFromTheCall compares it both ways with what the library reads and maps. The program
 * runners at the end do not use the list: one goes through the library's runner, the other
 * straight to posix_spawnp.
 */
#include "host_floor.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <type_traits>

#include "api/document.h"
#include "board/board_registers.h"
#include "common/bounded.h"
#include "common/driver_contract.h"
#include "common/outside_world.h"
#include "common/text_out.h"
#include "common/vendor_tables.h"
#include "host/dynamic_info.h"
#include "registry/device_registry.h"

namespace rudovad::bench {

namespace {

// The register words behind the items that change between calls: memory speed (0x74), power
// and core clock (0x90), fan and temperature (0x9C), core voltage (0xA8). The others (memory
// size, firmware version) belong to the document's unchanging part.
constexpr std::array<uint32_t, 4> kChangingRegisterWords = {0x74, 0x90, 0x9C, 0xA8};
// The last changing word starts at 0xA8 and takes four bytes, so 0xAC bytes are covered. A higher
// offset in the list above needs this raised too, or its read could leave the mapping.
constexpr size_t kRegisterSpan = 0xA8 + 4;
constexpr const char* kPhysicalMemory = "/dev/mem";

std::string hexText(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

bool exists(const std::string& path) {
    return access(path.c_str(), R_OK) == 0;
}

RegisterMapping registerMapping(uint64_t registerBlock) {
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        pageSize = 4096;
    }
    RegisterMapping mapping;
    mapping.registerBlock = registerBlock;
    // mmap accepts only page-aligned offsets, so the address is rounded down and the remainder
    // kept; the mask relies on the page size being a power of two. With 4096-byte pages, block
    // 0xF7001200 gives pageBase 0xF7001000, blockOffset 0x200 and length 0x200 + 0xAC = 0x2AC.
    mapping.pageBase = registerBlock & ~(static_cast<uint64_t>(pageSize) - 1);
    mapping.blockOffset = static_cast<size_t>(registerBlock - mapping.pageBase);
    mapping.length = mapping.blockOffset + kRegisterSpan;
    return mapping;
}

// Adds path to files unless an earlier GPU named it already.
void addOnce(std::vector<std::string>& files, std::set<std::string>& named,
             const std::string& path) {
    if (named.insert(path).second) {
        files.push_back(path);
    }
}

// Counts the bytes up to the end of the file or the first read error. A file that cannot be opened
// gives 0, the same as an empty one.
uint64_t readWholeFile(const char* path) {
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return 0;
    }
    uint64_t total = 0;
    std::array<char, 16384> buffer;
    ssize_t got = 0;
    while ((got = read(descriptor, buffer.data(), buffer.size())) > 0) {
        total += static_cast<uint64_t>(got);
    }
    close(descriptor);
    return total;
}

bool readRegisterWords(const RegisterMapping& block, uint64_t& sum) {
    const int descriptor = open(kPhysicalMemory, O_RDONLY | O_SYNC | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    void* mapped = mmap(nullptr, block.length, PROT_READ, MAP_SHARED, descriptor,
                        static_cast<off_t>(block.pageBase));
    if (mapped == MAP_FAILED) {
        close(descriptor);
        return false;
    }
    // volatile keeps the compiler from dropping or merging the loads.
    const auto* words = reinterpret_cast<const volatile uint32_t*>(
        static_cast<const char*>(mapped) + block.blockOffset);
    for (uint32_t offset : kChangingRegisterWords) {
        // Offsets are in bytes, the index in words: 0x74 / 4 is word 29. The sum is added to, not
        // set, so it carries on from block to block.
        sum += words[offset / 4];
    }
    munmap(mapped, block.length);
    close(descriptor);
    return true;
}

// The real outside, with the driver files read and the physical addresses mapped noted down.
class RecordedWorld : public OutsideWorld {
  public:
    ProgramRun runProgram(const ProgramCall& call) override {
        return realOutsideWorld().runProgram(call);
    }
    bool readDriverFile(const std::string& path, std::string& text) override {
        // Noted before the attempt, so a file that fails to open counts as read, as it does in the
        // floor.
        filesRead.insert(path);
        return realOutsideWorld().readDriverFile(path, text);
    }
    bool writeDriverFile(const std::string& path, const std::string& text) override {
        return realOutsideWorld().writeDriverFile(path, text);
    }
    void* mapPhysical(uint64_t address, int32_t size, int& descriptor) override {
        addressesMapped.insert(address);
        return realOutsideWorld().mapPhysical(address, size, descriptor);
    }
    void unmapPhysical(void* pointer, int32_t size, int descriptor) override {
        realOutsideWorld().unmapPhysical(pointer, size, descriptor);
    }

    std::set<std::string> filesRead;
    std::set<uint64_t> addressesMapped;
};

// Reports only what these has and others lacks, so a full comparison takes two calls with the sets
// swapped.
template <typename T>
void noteOneSided(const std::set<T>& these, const std::set<T>& others, const char* what,
                  std::vector<std::string>& differences) {
    for (const T& item : these) {
        if (others.count(item) == 0) {
            if constexpr (std::is_same_v<T, std::string>) {
                differences.push_back(std::string(what) + item);
            } else {
                differences.push_back(std::string(what) + "0x" + hexText(item));
            }
        }
    }
}

}  // namespace

std::vector<std::string> differencesFromTheCall(const WarmCallAccesses& accesses) {
    forgetDevices();
    // Only what the calls reach counts: their documents are measured, not kept.
    TextOut measured(nullptr, SIZE_MAX);
    // This first document, written with the devices forgotten, leaves discovery outside the
    // recording; the second one is the warm call, and only that is recorded.
    writeInfoDocument(measured);
    RecordedWorld recorded;
    {
        ScopedOutsideWorld scope(recorded);
        writeInfoDocument(measured);
    }
    forgetDevices();
    const std::set<std::string> floorFiles(accesses.files.begin(), accesses.files.end());
    std::set<uint64_t> floorBlocks;
    for (const RegisterMapping& block : accesses.registerBlocks) {
        floorBlocks.insert(block.registerBlock);
    }
    std::vector<std::string> differences;
    // A set drops repeats, so the comparisons below cannot see them: three paths with one named
    // twice make a set of two, and only the sizes tell.
    if (floorFiles.size() != accesses.files.size()) {
        differences.push_back("the floor reads a file more than once");
    }
    noteOneSided(recorded.filesRead, floorFiles,
                 "the call reads, the floor does not: ", differences);
    noteOneSided(floorFiles, recorded.filesRead,
                 "the floor reads, the call does not: ", differences);
    noteOneSided(recorded.addressesMapped, floorBlocks,
                 "the call maps, the floor does not: ", differences);
    noteOneSided(floorBlocks, recorded.addressesMapped,
                 "the floor maps, the call does not: ", differences);
    return differences;
}

WarmCallAccesses warmCallAccesses() {
    WarmCallAccesses accesses;
    std::set<std::string> named;
    withDevices([&](DeviceList& devices) {
        devices.discoverAgain();
        for (size_t index = 0; index < devices.size(); ++index) {
            const PciFunction& device = devices[index].pci();
            // A GPU without a board adds no register block, but its driver files are still listed.
            if (const Board* board = devices[index].board()) {
                accesses.registerBlocks.push_back(registerMapping(registerBlockBase(*board)));
            }
            addOnce(accesses.files, named, dynamicInfoPath(device.deviceIndex));
            const uint32_t vpus = modelOf(device.modelIndex).vpuCount;
            // With two VPUs on each GPU, GPU 1 has numbers 2 and 3. If GPU 0 has four and GPU 1
            // two, GPU 1 again gets 2 and 3, which addOnce then drops.
            for (uint32_t i = 0; i < vpus; ++i) {
                addOnce(accesses.files, named,
                        withNumber(driver::kVpuStatusPathFormat,
                                   vpus * static_cast<uint32_t>(device.deviceIndex) + i));
            }
        }
    });
    if (!accesses.registerBlocks.empty()) {
        const VendorDescriptor& vendor = vendorTable[0];
        addOnce(accesses.files, named,
                exists(vendor.statusPath) ? vendor.statusPath : driver::kFallbackStatusPath);
        addOnce(accesses.files, named, vendor.coreCountPath);
    }
    forgetDevices();
    return accesses;
}

bool doWarmCallAccesses(const WarmCallAccesses& accesses, uint64_t& bytes) {
    // Cleared here because the register reads add to it. After a false return it holds only the
    // blocks read so far, and no file has been read.
    bytes = 0;
    for (const RegisterMapping& block : accesses.registerBlocks) {
        if (!readRegisterWords(block, bytes)) {
            return false;
        }
    }
    for (const std::string& path : accesses.files) {
        bytes += readWholeFile(path.c_str());
    }
    return true;
}

bool runPrograms(const std::vector<ProgramCall>& programs) {
    bool allRan = true;
    for (const ProgramCall& call : programs) {
        const ProgramRun run = runProgram(call);
        allRan = allRan && run.end == ProgramEnd::Exited;
    }
    return allRan;
}

namespace {

// One program run bare; true when it exited.
bool runBare(const ProgramCall& call) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& word : call.argv) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before the loop: while it is open, read would never report
    // the end of the output and the loop would hang.
    close(output[1]);
    std::array<char, 65536> chunk;
    // Draining before waitpid keeps a program with much output from blocking on a full pipe.
    while (spawned == 0 && read(output[0], chunk.data(), chunk.size()) > 0) {
    }
    close(output[0]);
    int status = 0;
    // The spawn result is tested first, since waitpid with a pid still at -1 would wait for any
    // child. Any exit code counts as success; death by a signal does not.
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
}

}  // namespace

bool runProgramsBare(const std::vector<ProgramCall>& programs) {
    bool allRan = true;
    for (const ProgramCall& call : programs) {
        // runBare stands on the left so that && cannot skip it after an earlier failure.
        allRan = runBare(call) && allRan;
    }
    return allRan;
}

}  // namespace rudovad::bench
