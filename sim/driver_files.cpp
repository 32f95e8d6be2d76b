/*
 * Builds the text of the status files a GPU driver shows and writes them below a root directory.
 * defaultDriverDesc derives a DriverDesc from the list of GPUs, using each one's position for the
 * made-up figures, and touches no files. writeDriverFiles takes the description inside a
 * MachineDesc and puts the parts that are present on disk. The two meet only in that description,
 * so a caller can change or blank out entries between the calls.
 */
#include "sim/driver_files.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "sim/stand_in.h"

namespace rudovad::sim {

namespace {

// Starts with a slash because it is appended directly to the root path.
constexpr const char* kModuleParameterDir = "/sys/module/qorvgpu/parameters/";
constexpr unsigned kFirstRenderNode = 128;

// The device ID is compared as exact text, so "A300" would not match "a300".
struct GpuModel {
    const char* deviceId;
    unsigned vpuCount;
};

constexpr GpuModel kGpuModels[] = {{"a300", 2}, {"a310", 1}, {"a200", 6}, {"a210", 6}};

// The figures grow with the index so that GPUs can be told apart: index 0 shows 212 and 1324 MiB,
// index 1 shows 228 and 2424 MiB. The day stays within 18 to 27.
std::string dynamicInfoText(size_t index) {
    const unsigned kernelMiB = 212 + 16 * static_cast<unsigned>(index);
    const unsigned userMiB = 1324 + 1100 * static_cast<unsigned>(index);
    return "Instance: " + std::to_string(index) +
           "\n"
           "FirmwareReleaseTime: 2024.03." +
           std::to_string(18 + index % 10) +
           "\n"
           "DriverReleaseTime: 2024.04.02\n"
           "VramUsage(kernel): " +
           std::to_string(kernelMiB) +
           " MiB\n"
           "VramUsage(user): " +
           std::to_string(userMiB) + " MiB\n";
}

// One "Device ID:" block per core: the render node number starts at index 13 and the
// utilisation at index 17, followed by its unit.
std::string statusBlock(unsigned core, unsigned utilisation) {
    // The remainder keeps the first number to one digit, which holds the render node at index 13:
    // core 12 gives "2:140".
    return "Device ID: " + std::to_string(core % 10) + ":" +
           std::to_string(kFirstRenderNode + core) +
           "\n"
           "Firmware Status: OK\n"
           "Server Errors:   0\n"
           "HWR Event Count: 0\n"
           "CRR Event Count: 0\n"
           "SLR Event Count: 0\n"
           "GPU Utilisation: " +
           std::to_string(utilisation) +
           "%\n"
           "DM Utilisation:  TA 4%, 3D " +
           std::to_string(utilisation / 2) + "%, CDM 0%\n\n";
}

std::string vpuStatusText(unsigned number, unsigned load) {
    return "VPU ID: " + std::to_string(number) +
           "\n"
           "State: running\n"
           "VpuLoadUsage: " +
           std::to_string(load) +
           "%\n"
           "VpuFreq: 700MHz\n";
}

// Even root cannot write a procfs file without a write handler, so a flag linked to one
// refuses the write as a driver that cannot turn the device on does.
void writeRefusingFlag(const std::string& path) {
    writeTextFile(path, "");
    // symlink fails when the name exists, so the file just written has to go first. A failed
    // removal is not checked here because it surfaces as the symlink error below.
    std::remove(path.c_str());
    if (symlink("/proc/sys/kernel/ostype", path.c_str()) != 0) {
        throw std::runtime_error("cannot link " + path);
    }
}

}  // namespace

// An unknown device ID gives 0, and defaultDriverDesc then adds no VPU entries for that GPU.
unsigned vpuCountOf(const std::string& deviceId) {
    for (const GpuModel& model : kGpuModels) {
        if (deviceId == model.deviceId) {
            return model.vpuCount;
        }
    }
    return 0;
}

DriverDesc defaultDriverDesc(const std::vector<GpuDesc>& gpus) {
    DriverDesc driver;
    std::string status =
        "Driver Status:   OK\nDevice Count:    " + std::to_string(gpus.size()) + "\n\n";
    for (size_t index = 0; index < gpus.size(); ++index) {
        const unsigned ordinal = static_cast<unsigned>(index);
        driver.dynamicInfo[static_cast<int>(index)] = dynamicInfoText(index);
        // The remainder applies to 41 * ordinal before 23 is added, so the value stays within 23
        // to 92: ordinals 0, 1 and 2 give 23, 64 and 35.
        status += statusBlock(ordinal, 23 + 41 * ordinal % 70);
        // The driver numbers every GPU's VPUs from its ordinal times its own VPU count.
        const unsigned count = vpuCountOf(gpus[index].deviceId);
        for (unsigned vpu = 0; vpu < count; ++vpu) {
            // Two GPUs with two VPUs each get the numbers 0 and 1, then 2 and 3.
            const unsigned number = count * ordinal + vpu;
            driver.vpuStatus[number] = vpuStatusText(number, (37 * number + 12) % 89);
        }
        driver.pciEnable[gpus[index].bdf] = PciEnableFlag{};
    }
    driver.vendorStatus = status;
    driver.coreCount = "1\n";
    return driver;
}

void writeDriverFiles(const std::string& root, const MachineDesc& desc) {
    const DriverDesc& driver = desc.driver;
    const std::string sys = root + "/sys";
    for (const auto& [instance, text] : driver.dynamicInfo) {
        writeTextFile(
            sys + "/bus/platform/devices/sysdbg." + std::to_string(instance) + "/gpu_dynamic_info",
            text);
    }
    // An unset status leaves no file, whereas an empty string is still written as a file.
    if (driver.vendorStatus) {
        writeTextFile(sys + "/kernel/debug/qorv/status", *driver.vendorStatus);
    }
    if (driver.pvrStatus) {
        writeTextFile(sys + "/kernel/debug/pvr/status", *driver.pvrStatus);
    }
    for (const auto& [number, text] : driver.vpuStatus) {
        writeTextFile(sys + "/kernel/debug/vpu" + std::to_string(number) + "/vpu_status", text);
    }
    for (const auto& [bdf, flag] : driver.pciEnable) {
        const std::string path = sys + "/bus/pci/devices/" + bdf + "/enable";
        // For a refusing flag the value is not used; the link takes the place of the file.
        if (flag.refusesWrites) {
            writeRefusingFlag(path);
        } else {
            writeTextFile(path, flag.value);
        }
    }
    // Both parameter files depend on the module being loaded, so a core count is ignored without
    // it.
    if (driver.moduleLoaded) {
        const std::string parameters = root + kModuleParameterDir;
        writeTextFile(parameters + "prohibit_umd_gtt_alloc", driver.gttProhibit);
        if (driver.coreCount) {
            writeTextFile(parameters + "gpu_core_num", *driver.coreCount);
        }
    }
}

}  // namespace rudovad::sim
