// What the library relies on from the GPU kernel driver and its packages: every path, label and
// fixed cut position it reads. The vendor table holds the status file, the core count file, the
// module parameter directory and the package-manager commands.
#pragma once

#include <chrono>
#include <cstddef>

namespace rudovad::driver {

// Every program the library runs gets this long to finish; past it, it is killed and the
// command counts as failed.
constexpr std::chrono::milliseconds kCommandTimeout{10000};
// Every exported call ends within this, whatever its programs do: a program never runs past
// it, and one asked for after it is not started.
constexpr std::chrono::milliseconds kCallTimeLimit{12000};
// Discovery's listings (lspci -Dn and the vendor's lspci -vv -d) end this long after the call
// began at the latest, so the call keeps the rest of its time for its other programs.
constexpr std::chrono::milliseconds kDiscoveryTimeLimit{10000};
// Standard output kept of one program; past it, the program is killed and the command fails.
constexpr size_t kCommandOutputCap = 16 * 1024;
// The PCI listing of a full machine (256 buses x 32 devices x 8 functions, about 40 bytes a
// line) fits this.
constexpr size_t kPciListingCap = 4 * 1024 * 1024;

// Per-device text file; %d is the device's deviceIndex.
constexpr const char* kDynamicInfoPathFormat =
    "/sys/bus/platform/devices/sysdbg.%d/gpu_dynamic_info";
constexpr size_t kDynamicInfoPathSize = 100;
constexpr const char* kFirmwareReleaseTimeLabel = "FirmwareReleaseTime";
constexpr const char* kDriverReleaseTimeLabel = "DriverReleaseTime";
constexpr const char* kVramUsageLabel = "VramUsage";  // values in MiB

// GPU status file, tried after the vendor's own status path.
constexpr const char* kFallbackStatusPath = "/sys/kernel/debug/pvr/status";
constexpr const char* kDeviceIdLabel = "Device ID:";
constexpr size_t kRenderNodeCut = 13;  // render node number starts at this index
constexpr const char* kUtilisationLabel = "GPU Utilisation:";
constexpr size_t kUtilisationCut = 17;  // value starts here; its last character is dropped
constexpr const char* kRenderNodePrefix = "renderD";

// One status file per VPU, numbered machine-wide: "/sys/kernel/debug/vpu%u/vpu_status".
constexpr const char* kVpuStatusPathFormat = "/sys/kernel/debug/vpu%u/vpu_status";
constexpr const char* kVpuNameFormat = "vpu%u";
constexpr const char* kVpuLoadLabel = "VpuLoadUsage:";
constexpr size_t kVpuLoadCut = 14;  // value starts here; its last character is dropped

// PCI enable flag of a device, %s the full domain address; read, and written with "0x1" and a
// newline.
constexpr const char* kPciEnablePathFormat = "/sys/bus/pci/devices/%s/enable";

// GTT allocation switch, a module parameter in the vendor's moduleParameterDir; written with
// "1" or "0" and a newline.
constexpr const char* kGttParameterName = "prohibit_umd_gtt_alloc";

// The changelog of an installed driver package, %s the package name.
constexpr const char* kChangelogPathFormat = "/usr/share/doc/%s/changelog.Debian.gz";

constexpr const char* kLinkStatusLabel = "LnkSta:";
// Driver files are read only when they are regular files of at most this size.
constexpr size_t kDriverFileCap = 1024 * 1024;

}  // namespace rudovad::driver
