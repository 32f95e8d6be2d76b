// The driver release time: the driver's own line, else the date of the package's changelog.
#include <string>
#include <vector>

#include "host_support.h"

namespace rudovad::test {
namespace {

// Checks where GPU_DRIVER_PUBLISH_DATE comes from and when it stays empty. A DriverReleaseTime
// line with a digit in gpu_dynamic_info wins; otherwise the package name from the dpkg rows leads
// to dpkg-parsechangelog, whose date is rewritten as year.month.day. The tests start from
// machineWithDriverPackage and then add, alter or remove one source. Where it matters whether a
// command ran at all, they keep the ProbeRun and count calls in its log besides comparing the
// value.
const char* kPackage = "qorvgpu-dkms";

// The plain dkms row stands before the driver's row, so taking the first row would find the wrong
// package. No changelog is set here; a test that needs one must add it under the same package
// name.
sim::MachineDesc machineWithDriverPackage(const std::string& package) {
    sim::MachineDesc desc = machineOfModels({"a300"});
    desc.packages.dpkgRows = std::vector<std::string>{
        sim::dpkgRow("ii", "dkms", "3.0.10-8", "all", "Dynamic Kernel Module System (DKMS)"),
        sim::dpkgRow("ii", package, "24.1.3-1", "all", "Quorvane Vestral GPU kernel driver")};
    return desc;
}

TEST(HostReleaseTime, DriverLineComesFirstAndRunsNoCommand) {
    sim::MachineDesc desc = machineWithDriverPackage(kPackage);
    // This changelog is usable and would give 2024.02.12, so the expected value can only come from
    // the driver's line.
    desc.packages.changelogs[kPackage] = {"24.1.3-1", "Mon, 12 Feb 2024 12:00:00 +0000"};
    // The firmware line comes first and has another date, which would show if the wrong key were
    // read. White space is dropped from the value: 2024-04-02 build 17 becomes 2024-04-02build17.
    desc.driver.dynamicInfo[0] =
        "FirmwareReleaseTime: 2024.03.18\nDriverReleaseTime: 2024-04-02 build 17\n";
    sim::Machine machine(desc);
    ProbeRun run;
    std::vector<Json> documents = documentsOf(machine, {kLargeBuffer}, &run);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(staticItem(documents[0], 0, "GPU_DRIVER_PUBLISH_DATE"), "2024-04-02build17");
    EXPECT_EQ(run.countBetween("dpkg-parsechangelog"), 0u);
}

TEST(HostReleaseTime, ChangelogDateAsYearMonthDay) {
    struct Case {
        const char* what;
        const char* dynamicInfo;  // nullptr: no sysdbg.0 device
        const char* date;
        const char* expected;
    };
    // Three ways to have no usable driver line, all ending at the changelog. The times lie near
    // midday, so a conversion to local time keeps the same day from 11 hours behind UTC to 11
    // hours ahead; otherwise 31 Dec 2025 could turn into 2026.01.01.
    const Case cases[] = {
        {"no driver file", nullptr, "Mon, 12 Feb 2024 12:00:00 +0000", "2024.02.12"},
        {"driver file without the line", "FirmwareReleaseTime: 2024.03.18\n",
         "Wed, 31 Dec 2025 12:30:00 +0000", "2025.12.31"},
        {"driver line without a digit", "DriverReleaseTime: unknown\n",
         "Fri, 01 Mar 2024 11:00:00 +0000", "2024.03.01"},
    };
    for (const Case& c : cases) {
        sim::MachineDesc desc = machineWithDriverPackage(kPackage);
        desc.packages.changelogs[kPackage] = {"24.1.3-1", std::string(c.date)};
        if (c.dynamicInfo != nullptr) {
            desc.driver.dynamicInfo[0] = c.dynamicInfo;
        }
        Json info = infoDocument(desc);
        ASSERT_EQ(info.size(), 1u) << c.what;
        EXPECT_EQ(staticItem(info, 0, "GPU_DRIVER_PUBLISH_DATE"), c.expected) << c.what;
    }
}

// Without a usable date the item is empty, never the date of today that the date command
// prints for an empty one.
TEST(HostReleaseTime, NoValueWithoutAChangelogDate) {
    struct Case {
        const char* what;
        bool hasDpkg;
        bool hasChangelog;
        // No value means the changelog has no Date: line at all, while an empty string means the
        // line is there with nothing after it.
        std::optional<std::string> date;
        bool hasParser;
    };
    // Each case breaks one step of the lookup and leaves the others working, so an empty item can
    // be put down to that step.
    const Case cases[] = {
        {"no dpkg", false, true, "Mon, 12 Feb 2024 12:00:00 +0000", true},
        {"changelog without a Date: line", true, true, std::nullopt, true},
        {"empty Date: line", true, true, "", true},
        {"date the date command cannot read", true, true, "sometime in spring", true},
        {"no changelog file", true, false, std::nullopt, true},
        {"no dpkg-parsechangelog", true, true, "Mon, 12 Feb 2024 12:00:00 +0000", false},
    };
    for (const Case& c : cases) {
        sim::MachineDesc desc = machineWithDriverPackage(kPackage);
        if (!c.hasDpkg) {
            desc.packages.dpkgRows.reset();
        }
        if (c.hasChangelog) {
            desc.packages.changelogs[kPackage] = {"24.1.3-1", c.date};
        }
        desc.packages.hasDpkgParsechangelog = c.hasParser;
        Json info = infoDocument(desc);
        ASSERT_EQ(info.size(), 1u) << c.what;
        EXPECT_EQ(staticItem(info, 0, "GPU_DRIVER_PUBLISH_DATE"), "") << c.what;
    }
}

// The package name that dpkg prints goes into a shell command only when it is a Debian
// package name; anything else ends the lookup before the changelog command.
TEST(HostReleaseTime, PackageNameThatIsNoDebianNameRunsNothing) {
    // The first two names would create the file injected if a shell ran them; ${IFS} stands in for
    // the space, so the name stays one word. The other two hold no shell syntax but break the
    // naming rule, one by its colon and one by its capital letter.
    const std::string names[] = {
        "qorvgpu$(touch${IFS}$RUDOVAD_SIM_ROOT/injected)",
        "qorvgpu;touch${IFS}$RUDOVAD_SIM_ROOT/injected;#",
        "qorvgpu-dkms:amd64",
        "Qorvgpu-dkms",
    };
    for (const std::string& name : names) {
        sim::MachineDesc desc = machineWithDriverPackage(name);
        // The changelog exists under the odd name too, so the empty item comes from refusing the
        // name and not from a missing changelog.
        desc.packages.changelogs[name] = {"24.1.3-1", "Mon, 12 Feb 2024 12:00:00 +0000"};
        sim::Machine machine(desc);
        ProbeRun run;
        std::vector<Json> documents = documentsOf(machine, {kLargeBuffer}, &run);
        ASSERT_EQ(documents.size(), 1u) << name;
        EXPECT_EQ(staticItem(documents[0], 0, "GPU_DRIVER_PUBLISH_DATE"), "") << name;
        EXPECT_EQ(run.countBetween("dpkg-parsechangelog"), 0u) << name;
        EXPECT_FALSE(std::ifstream(machine.root() + "/injected").good()) << name;
    }
}

TEST(HostReleaseTime, EveryRequestAsksAgain) {
    sim::MachineDesc desc = machineWithDriverPackage(kPackage);
    desc.packages.changelogs[kPackage] = {"24.1.3-1", "Mon, 12 Feb 2024 12:00:00 +0000"};
    sim::Machine machine(desc);
    ProbeRun run;
    // The mark step returns no result and so adds no document: four steps give three documents,
    // and index 2 is the last information request.
    std::vector<Json> documents = documentsOf(
        machine, {kLargeBuffer, "mark:second", kLargeSummaryBuffer, kLargeBuffer}, &run);
    ASSERT_EQ(documents.size(), 3u);
    EXPECT_EQ(staticItem(documents[2], 0, "GPU_DRIVER_PUBLISH_DATE"), "2024.02.12");
    // The mark splits the log into the first request and the two later ones. A date remembered
    // from the first request would leave the second part without a call.
    EXPECT_GE(run.countBetween("dpkg-parsechangelog", "", "second"), 1u);
    EXPECT_GE(run.countBetween("dpkg-parsechangelog", "second"), 1u);
}

}  // namespace
}  // namespace rudovad::test
