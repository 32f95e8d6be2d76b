// The package manager of the simulated machine: dpkg, rpm and dpkg-parsechangelog stand-ins.
#include <cstdio>

#include "sim/driver_files.h"
#include "sim/stand_in.h"

namespace rudovad::sim {

namespace {

// The column widths, 3, 27, 20 and 12, are repeated in dpkgRow; change both together or the rows
// no longer line up.
constexpr const char* kDpkgHeader =
    "Desired=Unknown/Install/Remove/Purge/Hold\n"
    "| Status=Not/Inst/Conf-files/Unpacked/halF-conf/Half-inst/trig-aWait/Trig-pend\n"
    "|/ Err?=(none)/Reinst-required (Status,Err: uppercase=bad)\n"
    "||/ Name                        Version              Architecture Description\n"
    "+++-===========================-====================-============-"
    "==============================================\n";

// Text that is already wide enough comes back whole, never cut, so a long name shifts the rest of
// its row to the right.
std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Each line gets its own line break, the last one too, and an empty list gives empty text.
std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The Date field is left out altogether when the description has none. In this format the lines of
// a field's text start with a space, and " ." stands for an empty line.
std::string changelogFields(const std::string& package, const ChangelogDesc& changelog) {
    std::string text = "Source: " + package + "\nVersion: " + changelog.version +
                       "\nDistribution: unstable\nUrgency: medium\n"
                       "Maintainer: Quorvane Driver Team <linux-driver@quorvane.example>\n";
    if (changelog.date) {
        text += "Date: " + *changelog.date + "\n";
    }
    text += "Changes:\n " + package + " (" + changelog.version +
            ") unstable; urgency=medium\n .\n   * New upstream release.\n";
    return text;
}

// Answers "-l" with exactly the changelog paths of the description, each from its own data
// file, so that no package name is ever part of a file name or of shell text unquoted.
std::string changelogBody(const std::string& root, const PackageDesc& packages) {
    std::string cases;
    size_t index = 0;
    // Does two things per package: writes the data file and adds the branch that prints it. The
    // counter is shared by both loops below, so the files are changelog.0, changelog.1 and so on
    // without a clash.
    auto addCase = [&](const std::string& package, const std::string& fields) {
        const std::string file = "changelog." + std::to_string(index++);
        writeTextFile(root + "/data/" + file, fields);
        cases += "    " + shellQuote("/usr/share/doc/" + package + "/changelog.Debian.gz") +
                 ") exec cat \"$data/" + file + "\" ;;\n";
    };
    for (const auto& [package, fields] : packages.rawChangelogFields) {
        addCase(package, fields);
    }
    for (const auto& [package, changelog] : packages.changelogs) {
        // Raw fields win over the structured changelog of the same package. Without this test the
        // path would get a second branch that the shell never reaches, and a data file nobody
        // reads.
        if (packages.rawChangelogFields.count(package) == 0) {
            addCase(package, changelogFields(package, changelog));
        }
    }
    return "if [ \"$#\" -ne 2 ] || [ \"$1\" != -l ]; then\n"
           "    echo 'dpkg-parsechangelog: error: the simulated machine answers only -l FILE' >&2\n"
           "    exit 2\n"
           "fi\n"
           "case \"$2\" in\n" +
           cases +
           "    *) echo \"dpkg-parsechangelog: error: cannot open file $2: No such file or "
           "directory\" >&2; exit 2 ;;\n"
           "esac\n";
}

void writeDpkg(const std::string& root, const PackageDesc& packages) {
    // Only a description with neither form counts as a machine without dpkg. An empty list of rows
    // is still a dpkg, one that prints just the header.
    if (!packages.dpkgRows && !packages.rawDpkgListing) {
        writeMissingStandIn(root, "dpkg");
        return;
    }
    // A raw listing is written exactly as given and takes precedence; the header is added only to
    // rows, so raw text has to bring its own.
    writeTextFile(root + "/data/dpkg-l", packages.rawDpkgListing
                                             ? *packages.rawDpkgListing
                                             : kDpkgHeader + joinedLines(*packages.dpkgRows));
    // "$*" joins the arguments, so extra ones, as in "-l dkms", miss the match and end in the
    // error with status 2.
    writeStandIn(root, "dpkg",
                 "if [ \"$*\" = -l ]; then exec cat \"$data/dpkg-l\"; fi\n"
                 "echo 'dpkg: error: the simulated machine answers only -l' >&2\n"
                 "exit 2\n");
}

// Follows the pattern of writeDpkg, but a listing built from packages gets no header, and other
// arguments end with status 1.
void writeRpm(const std::string& root, const PackageDesc& packages) {
    if (!packages.rpmPackages && !packages.rawRpmListing) {
        writeMissingStandIn(root, "rpm");
        return;
    }
    writeTextFile(root + "/data/rpm-qa", packages.rawRpmListing
                                             ? *packages.rawRpmListing
                                             : joinedLines(*packages.rpmPackages));
    writeStandIn(root, "rpm",
                 "if [ \"$*\" = -qa ]; then exec cat \"$data/rpm-qa\"; fi\n"
                 "echo 'rpm: the simulated machine answers only -qa' >&2\n"
                 "exit 1\n");
}

void writeDpkgParsechangelog(const std::string& root, const PackageDesc& packages) {
    if (!packages.hasDpkgParsechangelog) {
        writeMissingStandIn(root, "dpkg-parsechangelog");
        return;
    }
    // changelogBody runs before writeStandIn and writes the data files as it builds the text, so
    // these exist only when the tool does.
    writeStandIn(root, "dpkg-parsechangelog", changelogBody(root, packages));
}

}  // namespace

// With fields that fit, the name starts at offset 4, the version at 32, the architecture at 53 and
// the description at 66. The status "ii" is padded to three characters to leave room for the error
// column.
std::string dpkgRow(const std::string& status, const std::string& name, const std::string& version,
                    const std::string& architecture, const std::string& description) {
    return padded(status, 3) + " " + padded(name, 27) + " " + padded(version, 20) + " " +
           padded(architecture, 12) + " " + description;
}

PackageDesc defaultPackageDesc() {
    PackageDesc packages;
    packages.dpkgRows = std::vector<std::string>{
        dpkgRow("ii", "dkms", "3.0.10-8+deb12u1", "all", "Dynamic Kernel Module System (DKMS)"),
        dpkgRow("ii", "libdrm2:amd64", "2.4.114-1+b1", "amd64",
                "Userspace interface to kernel DRM services -- runtime"),
        dpkgRow("ii", "qorvgpu-dkms", "24.1.3-1", "all",
                "Quorvane Vestral GPU kernel driver (DKMS source)"),
        dpkgRow("ii", "qorvgpu-firmware", "24.1.3-1", "all", "Quorvane Vestral GPU firmware"),
    };
    // The version is the same as in the package's row above; keep the two equal when changing
    // either, so that both tools tell the same story.
    packages.changelogs["qorvgpu-dkms"] = {"24.1.3-1", "Tue, 02 Apr 2024 12:00:00 +0000"};
    return packages;
}

// Each writer calls either writeStandIn or writeMissingStandIn, so a tool the description lacks is
// handled explicitly instead of being skipped.
void writePackageTools(const std::string& root, const MachineDesc& desc) {
    writeDpkg(root, desc.packages);
    writeRpm(root, desc.packages);
    writeDpkgParsechangelog(root, desc.packages);
}

}  // namespace rudovad::sim
