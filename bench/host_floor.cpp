#include "host_floor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "api/registry.h"
#include "board/board_registers.h"
#include "board/physical_memory.h"
#include "common/bounded.h"
#include "common/driver_contract.h"
#include "common/vendor_tables.h"
#include "host/dynamic_info.h"

namespace rudovad::bench {

namespace {

// The register words behind the items that change between calls: memory speed (0x74), power
// and core clock (0x90), fan and temperature (0x9C), core voltage (0xA8). The others (memory
// size, firmware version) belong to the document's unchanging part.
constexpr std::array<uint32_t, 4> kChangingRegisterWords = {0x74, 0x90, 0x9C, 0xA8};
constexpr int32_t kRegisterSpan = 0xA8 + 4;

bool exists(const std::string& path) {
    return access(path.c_str(), R_OK) == 0;
}

// A driver file as the library must read one: opened without blocking, checked to be a
// regular file, read to its end.
uint64_t readWholeFile(const std::string& path) {
    int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        return 0;
    }
    uint64_t total = 0;
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        std::array<char, 16384> buffer;
        ssize_t got = 0;
        while ((got = read(descriptor, buffer.data(), buffer.size())) > 0) {
            total += static_cast<uint64_t>(got);
        }
    }
    close(descriptor);
    return total;
}

uint64_t readRegisterWords(uint64_t registerBlock) {
    int descriptor = -1;
    void* mapped = mapPhysical(registerBlock, kRegisterSpan, descriptor);
    if (mapped == nullptr) {
        return 0;
    }
    uint64_t sum = 0;
    const auto* words = static_cast<const volatile uint32_t*>(mapped);
    for (uint32_t offset : kChangingRegisterWords) {
        sum += words[offset / 4];
    }
    unmapPhysical(mapped, kRegisterSpan, descriptor);
    return sum + 1;
}

}  // namespace

WarmCallAccesses warmCallAccesses() {
    WarmCallAccesses accesses;
    IGDevice& registry = *IGDevice::getInstance();
    registry.clearDevices();
    registry.refreshDevices();
    for (const DeviceInfo& device : registry.deviceList()) {
        GpuAccesses gpu;
        gpu.registerBlock = registerBlockBase(device);
        gpu.files.push_back(dynamicInfoPath(device.deviceIndex));
        const uint32_t vpus = modelTable[device.modelIndex].vpuCount;
        for (uint32_t i = 0; i < vpus; ++i) {
            gpu.files.push_back(withNumber(driver::kVpuStatusPathFormat,
                                           vpus * static_cast<uint32_t>(device.deviceIndex) + i));
        }
        accesses.gpus.push_back(gpu);
    }
    if (!accesses.gpus.empty()) {
        const VendorDescriptor& vendor = vendorTable[0];
        accesses.sharedFiles.push_back(exists(vendor.statusPath) ? vendor.statusPath
                                                                 : driver::kFallbackStatusPath);
        accesses.sharedFiles.push_back(vendor.coreCountPath);
    }
    registry.clearDevices();
    return accesses;
}

uint64_t doWarmCallAccesses(const WarmCallAccesses& accesses) {
    uint64_t total = 0;
    for (const GpuAccesses& gpu : accesses.gpus) {
        total += readRegisterWords(gpu.registerBlock);
        for (const std::string& path : gpu.files) {
            total += readWholeFile(path);
        }
    }
    for (const std::string& path : accesses.sharedFiles) {
        total += readWholeFile(path);
    }
    return total;
}

bool runPrograms(const std::vector<ProgramCall>& programs) {
    bool allRan = true;
    for (const ProgramCall& call : programs) {
        const ProgramRun run = runProgram(call);
        allRan = allRan && run.end == ProgramEnd::kExited;
    }
    return allRan;
}

}  // namespace rudovad::bench
