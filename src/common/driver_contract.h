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

// PCI enable flag of a device, %s the full domain address.
constexpr const char* kPciEnableReadFormat = "cat /sys/bus/pci/devices/%s/enable";
constexpr const char* kPciEnableWriteFormat = "echo 0x1>/sys/bus/pci/devices/%s/enable";

// GTT allocation switch, a module parameter in the vendor's moduleParameterDir.
constexpr const char* kGttProhibitOn = "echo '1' | tee ";
constexpr const char* kGttProhibitOff = "echo '0' | tee ";
constexpr const char* kGttParameterTail = "prohibit_umd_gtt_alloc 2>/dev/null";

// Driver package changelog date, %s the package name; prints YYYY.MM.DD.
constexpr const char* kChangelogDateCommandFormat =
    "date -d \"$(dpkg-parsechangelog -l /usr/share/doc/%s/changelog.Debian.gz | grep Date: | "
    "sed 's/Date: //')\" +%%Y.%%m.%%d";
// The Date: value alone, %s the package name: the date command above would print today's date
// for an empty one, so its presence is checked first.
constexpr const char* kChangelogDateLineCommandFormat =
    "dpkg-parsechangelog -l /usr/share/doc/%s/changelog.Debian.gz | grep Date: | sed 's/Date: //'";

// PCI discovery and link status, run through the command runner.
constexpr const char* kPciListCommandFormat = "lspci -Dn | grep %s:";
constexpr const char* kPciRegionCommandFormat =
    "lspci -vv -s %s | grep 'Region' | sed 's/^.*Memory at //' | awk '{print $1}'";
constexpr const char* kPciVerboseCommandFormat = "lspci -vv -s %s";
constexpr const char* kLinkStatusLabel = "LnkSta:";

}  // namespace rudovad::driver
