// The "vpus" section's values: each video processing unit of a device with its load.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace rudovad {

// The load of the first "VpuLoadUsage:" line of a VPU's status text, less its unit; "0" without
// such a line or when that line is too short to hold a value. Reading stops at that line.
std::string cutVpuLoad(const std::string& status);
// The same as a part of status (or the "0" of no load).
std::string_view vpuLoadOf(std::string_view status);

// The VPUs of a device: count of them, numbered from first on.
struct VpuRange {
    uint32_t first;
    uint32_t count;
};
VpuRange devicesVpus(uint32_t modelIndex, int32_t deviceIndex);

// The VPU's name ("vpu" and its number) into name, nameSize bytes, zero-terminated.
void formatVpuName(char* name, size_t nameSize, uint32_t vpuNumber);

// The path of the VPU's status file.
std::string vpuStatusPath(uint32_t vpuNumber);

// Hands the load in the status file at statusPath ("0" also without the file) to use, as a
// view that holds while use runs.
void readVpuLoadAt(const char* statusPath, const std::function<void(std::string_view load)>& use);

}  // namespace rudovad
