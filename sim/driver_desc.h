// The GPU driver's files and the package manager of the simulated machine.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rudovad::sim {

// A PCI device's enable flag in sysfs (/sys/bus/pci/devices/BDF/enable).
struct PciEnableFlag {
    std::string value = "1\n";
    // true: the flag refuses writes. The file is then a link to a read-only kernel file
    // (/proc/sys/kernel/ostype), so it reads as a word without a number, that is as off,
    // and value is not used.
    bool refusesWrites = false;
};

// Contents of the driver's files; a field left empty (nullopt) means the file is absent.
struct DriverDesc {
    // /sys/bus/platform/devices/sysdbg.N/gpu_dynamic_info by N (the GPU's position among the
    // supported GPUs in lspci order); an N not here has no sysdbg.N device.
    std::map<int, std::string> dynamicInfo;
    // The vendor's debugfs status file (/sys/kernel/debug/qorv/status) and the fallback one of
    // the graphics core's own driver (/sys/kernel/debug/pvr/status).
    std::optional<std::string> vendorStatus;
    std::optional<std::string> pvrStatus;
    // /sys/kernel/debug/vpuN/vpu_status by the machine-wide VPU number N.
    std::map<unsigned, std::string> vpuStatus;
    // Enable flags by BDF (DDDD:BB:DD.F); a BDF not here has no sysfs directory.
    std::map<std::string, PciEnableFlag> pciEnable;
    // false: the driver module is not loaded, so /sys/module/qorvgpu/parameters is missing and
    // neither parameter below exists.
    bool moduleLoaded = true;
    std::optional<std::string> coreCount;  // parameter gpu_core_num: cores per GPU
    std::string gttProhibit = "0\n";       // parameter prohibit_umd_gtt_alloc
};

// What dpkg-parsechangelog shows of a package's Debian changelog.
struct ChangelogDesc {
    std::string version;
    // The Date: field, e.g. "Tue, 02 Apr 2024 12:00:00 +0000"; nullopt: the entry has none.
    std::optional<std::string> date;
};

// The package manager as the library asks it about the driver package.
struct PackageDesc {
    // The rows that dpkg -l prints below its header (see dpkgRow); nullopt: dpkg is absent.
    std::optional<std::vector<std::string>> dpkgRows;
    // The lines of rpm -qa, e.g. "qorvgpu-kmod-24.1.3-1.el9.x86_64"; nullopt: rpm is absent.
    std::optional<std::vector<std::string>> rpmPackages;
    // false: dpkg-parsechangelog is absent.
    bool hasDpkgParsechangelog = true;
    // /usr/share/doc/NAME/changelog.Debian.gz by package NAME; a name not here has no
    // changelog, and dpkg-parsechangelog fails for it.
    std::map<std::string, ChangelogDesc> changelogs;
    // What a capture recorded of a real machine, printed verbatim: dpkg -l and rpm -qa whole
    // (each present when set, in place of dpkgRows or rpmPackages), and the output of
    // dpkg-parsechangelog -l for a package's changelog, by package name (in place of its entry
    // in changelogs).
    std::optional<std::string> rawDpkgListing;
    std::optional<std::string> rawRpmListing;
    std::map<std::string, std::string> rawChangelogFields;
};

// One row of dpkg -l with dpkg's column layout; status is the two-letter state, "ii" for an
// installed package.
std::string dpkgRow(const std::string& status, const std::string& name, const std::string& version,
                    const std::string& architecture, const std::string& description);

// The number of VPUs of a GPU with this PCI device ID, as its driver counts them; 0 for a
// device ID that is not one of the four models.
unsigned vpuCountOf(const std::string& deviceId);

}  // namespace rudovad::sim
