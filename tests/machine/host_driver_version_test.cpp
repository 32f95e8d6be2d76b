// The driver version from the package manager, asked once per process.
#include <string>
#include <vector>

#include "host_support.h"

namespace rudovad::test {
namespace {

const std::string kDriverRow = sim::dpkgRow("ii", "qorvgpu-dkms", "24.1.3-1", "all",
                                            "Quorvane Vestral GPU kernel driver (DKMS source)");
const std::string kOtherRow =
    sim::dpkgRow("ii", "dkms", "3.0.10-8", "all", "Dynamic Kernel Module System (DKMS)");

std::string driverVersionOn(const sim::MachineDesc& desc) {
    Json info = infoDocument(desc);
    return info.empty() ? "<no document>" : staticItem(info, 0, "GPU_DRIVER_VERSION");
}

TEST(HostDriverVersion, FromTheDpkgListing) {
    using Rows = std::vector<std::string>;
    struct Case {
        const char* what;
        Rows rows;
        const char* expected;
    };
    const Case cases[] = {
        {"installed driver", {kOtherRow, kDriverRow}, "24.1.3-1"},
        {"first matching row wins",
         {sim::dpkgRow("ii", "qorvgpu-dkms", "24.1.3-1", "all", "Quorvane Vestral driver"),
          sim::dpkgRow("ii", "qorvgpu-tools", "9.9-1", "amd64", "Quorvane Vestral tools")},
         "24.1.3-1"},
        {"removed package is skipped",
         {sim::dpkgRow("rc", "qorvgpu-dkms", "23.0-1", "all", "Quorvane Vestral driver"),
          sim::dpkgRow("ii", "qorvgpu-kmod", "24.2-1", "amd64", "Quorvane Vestral driver")},
         "24.2-1"},
        {"description must name the GPU family",
         {sim::dpkgRow("ii", "qorvgpu-dkms", "24.1.3-1", "all", "Some other driver")},
         ""},
        {"no driver package", {kOtherRow}, ""},
    };
    for (const Case& c : cases) {
        sim::MachineDesc desc = machineOfModels({"a300"});
        desc.packages.dpkgRows = c.rows;
        EXPECT_EQ(driverVersionOn(desc), c.expected) << c.what;
    }
}

TEST(HostDriverVersion, FromRpmWhenDpkgHasNone) {
    struct Case {
        const char* what;
        bool hasDpkg;
        std::vector<std::string> rpm;
        const char* expected;
    };
    const Case cases[] = {
        {"dpkg without the package",
         true,
         {"qorvgpu-kmod-24.1.3-1.el9.x86_64"},
         "qorvgpu-kmod-24.1.3-1.el9.x86_64"},
        {"no dpkg at all",
         false,
         {"bash-5.1.8-6.el9.x86_64", "qorvgpu-kmod-24.1.3-1.el9.x86_64"},
         "qorvgpu-kmod-24.1.3-1.el9.x86_64"},
        {"several rpm packages, one per line",
         false,
         {"qorvgpu-kmod-24.1.3-1.el9.x86_64", "kernel-5.14.0-362.el9.x86_64",
          "qorvgpu-firmware-24.1.3-1.el9.noarch", "qorvgpu-utils-24.1.3-1.el9.x86_64"},
         "qorvgpu-kmod-24.1.3-1.el9.x86_64\nqorvgpu-firmware-24.1.3-1.el9.noarch\n"
         "qorvgpu-utils-24.1.3-1.el9.x86_64"},
        {"rpm without the package", false, {"bash-5.1.8-6.el9.x86_64"}, ""},
    };
    for (const Case& c : cases) {
        sim::MachineDesc desc = machineOfModels({"a300"});
        if (c.hasDpkg) {
            desc.packages.dpkgRows = std::vector<std::string>{kOtherRow};
        }
        desc.packages.rpmPackages = c.rpm;
        EXPECT_EQ(driverVersionOn(desc), c.expected) << c.what;
    }
}

// The driver's own release time lines keep the release time item from asking dpkg, so every
// dpkg run in the log is a version lookup.
sim::MachineDesc twoGpusWithReleaseTimes() {
    sim::MachineDesc desc = machineOfModels({"a300", "a210"});
    desc.driver.dynamicInfo[0] = "DriverReleaseTime: 2024.04.02\n";
    desc.driver.dynamicInfo[1] = "DriverReleaseTime: 2024.04.02\n";
    return desc;
}

// Every device and every later document get the first lookup's text, whole, without any
// further command; the dpkg answer keeps rpm from being asked at all.
TEST(HostDriverVersion, LookedUpOncePerProcessForEveryDevice) {
    sim::MachineDesc desc = twoGpusWithReleaseTimes();
    desc.packages.dpkgRows = std::vector<std::string>{kDriverRow};
    desc.packages.rpmPackages = std::vector<std::string>{"qorvgpu-kmod-1-1.x86_64"};
    sim::Machine machine(desc);
    ProbeRun run;
    std::vector<Json> documents = documentsOf(
        machine, {kLargeBuffer, "mark:later", kLargeBuffer, kLargeSummaryBuffer, kLargeBuffer},
        &run);
    ASSERT_EQ(documents.size(), 4u);
    for (size_t document : {0u, 1u, 3u}) {
        for (size_t device = 0; device < 2; ++device) {
            EXPECT_EQ(staticItem(documents[document], device, "GPU_DRIVER_VERSION"), "24.1.3-1")
                << document << " " << device;
        }
    }
    EXPECT_EQ(run.countBetween("dpkg", "", "later"), 1u);
    EXPECT_EQ(run.countBetween("dpkg", "later"), 0u);
    EXPECT_EQ(run.countBetween("rpm"), 0u);
}

// A text longer than 128 bytes reaches the second device exactly as the first one got it.
TEST(HostDriverVersion, LongTextIsTheSameForEveryDevice) {
    std::vector<std::string> packages;
    std::string expected;
    for (int i = 0; i < 6; ++i) {
        packages.push_back("qorvgpu-component-number-" + std::to_string(i) +
                           "-24.1.3-1.el9.x86_64");
        expected += (i > 0 ? "\n" : "") + packages.back();
    }
    ASSERT_GT(expected.size(), 128u);
    sim::MachineDesc desc = machineOfModels({"a300", "a310"});
    desc.packages.rpmPackages = packages;
    Json info = infoDocument(desc);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(staticItem(info, 0, "GPU_DRIVER_VERSION"), expected);
    EXPECT_EQ(staticItem(info, 1, "GPU_DRIVER_VERSION"), expected);
}

// Only a version found is kept: a lookup that found nothing is made again on the next request,
// so a package installed later is seen without reloading the library.
TEST(HostDriverVersion, FailedLookupIsRepeated) {
    sim::MachineDesc desc = twoGpusWithReleaseTimes();
    desc.packages.dpkgRows = std::vector<std::string>{kOtherRow};
    sim::Machine machine(desc);
    const std::string install =
        "sh:printf '%s\\n' '" + kDriverRow + "' >> \"$RUDOVAD_SIM_ROOT/data/dpkg-l\"";
    ProbeRun run;
    std::vector<Json> documents = documentsOf(
        machine, {kLargeBuffer, install, "mark:installed", kLargeSummaryBuffer, kLargeBuffer},
        &run);
    ASSERT_EQ(documents.size(), 3u);
    EXPECT_EQ(staticItem(documents[0], 0, "GPU_DRIVER_VERSION"), "");
    EXPECT_EQ(staticItem(documents[0], 1, "GPU_DRIVER_VERSION"), "");
    EXPECT_EQ(staticItem(documents[2], 0, "GPU_DRIVER_VERSION"), "24.1.3-1");
    EXPECT_EQ(staticItem(documents[2], 1, "GPU_DRIVER_VERSION"), "24.1.3-1");
    // Before the install each GPU asked both package managers; after it, one dpkg run serves.
    EXPECT_EQ(run.countBetween("dpkg", "", "installed"), 2u);
    EXPECT_EQ(run.countBetween("rpm(missing)", "", "installed"), 2u);
    EXPECT_EQ(run.countBetween("dpkg", "installed"), 1u);
    EXPECT_EQ(run.countBetween("rpm(missing)", "installed"), 0u);
}

}  // namespace
}  // namespace rudovad::test
