/*
 * Checks a machine description and turns it into a private directory tree that lives as long as
 * its Machine object. The constructor validates first, then makes the directory, has the lspci,
 * driver and package writers fill it, and finally creates the memory file and writes the board
 * contents into it. Validation comes first because later steps add region bases to sizes and
 * compare addresses as strings without checking them again. Every failure after the directory
 * exists removes it before the exception leaves.
 */
#include "sim/machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "sim/board_memory.h"
#include "sim/driver_files.h"
#include "sim/lspci.h"
#include "sim/stand_in.h"

namespace rudovad::sim {

namespace {

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// DDDD:BB:DD.F in lower-case hexadecimal, as lspci -D prints it.
bool isWellFormedBdf(const std::string& bdf) {
    // Each 'h' stands for one lower-case hexadecimal digit and other characters must match
    // exactly. Upper case is refused because addresses are compared as strings here and in the
    // lspci output, and 'A' and 'a' would sort differently.
    static const std::string shape = "hhhh:hh:hh.h";
    if (bdf.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'h' ? !isLowerHex(bdf[i]) : bdf[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

bool isHexId(const std::string& id, size_t length) {
    return id.size() == length && std::all_of(id.begin(), id.end(), isLowerHex);
}

// Covers base up to, but not including, base + size. The name in what goes into the overlap
// message.
struct Range {
    uint64_t base;
    uint64_t size;
    std::string what;
};

// Gives the highest region end, not the sum of sizes, since file offsets are physical addresses.
// In the default machine the second GPU's region 0 ends highest, at 0xf4000000 + 0x4000000 =
// 0xf8000000. Without GPUs the result is 0 and the file is empty. The sums cannot wrap for a
// description that passed checkMachineDesc.
uint64_t memFileSize(const MachineDesc& desc) {
    uint64_t end = 0;
    for (const GpuDesc& gpu : desc.gpus) {
        end = std::max({end, gpu.region0Base + gpu.region0Size, gpu.region1Base + gpu.region1Size});
    }
    return end;
}

std::string makeMachineDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/rudovad-machine.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated buffer,
    // and the final path is read back from that buffer.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) == nullptr) {
        throw std::runtime_error("cannot make a machine directory from " + pattern + ": " +
                                 std::strerror(errno));
    }
    return path.data();
}

// A sparse file as long as the highest region end: every physical address of a region reads
// (zero until the board contents are written) and nothing beyond the file is mapped.
void createMemFile(const std::string& path, uint64_t size) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
    int rc = ftruncate(fd, static_cast<off_t>(size));
    // Saved before close, which may itself change errno and so hide why the resize failed.
    int saved = errno;
    close(fd);
    if (rc != 0) {
        throw std::runtime_error("cannot size " + path + ": " + std::strerror(saved));
    }
}

}  // namespace

MachineDesc defaultMachineDesc() {
    MachineDesc desc;

    GpuDesc first;
    first.bdf = "0000:03:00.0";
    first.deviceId = "a300";  // Vestral II
    first.region0Base = 0xf0000000;
    first.region1Base = 0xd0000000;
    first.link = {"16GT/s", 16, "16GT/s", 16, true, ""};

    GpuDesc second;
    second.bdf = "0000:83:00.0";
    second.deviceId = "a210";  // Vestral I
    // With the default sizes of 64 MiB and 32 MiB the two cards' regions touch without
    // overlapping: 0xf0000000 + 0x4000000 is 0xf4000000, and 0xd0000000 + 0x2000000 is 0xd2000000.
    // Enlarging a region of the first card means moving the second.
    second.region0Base = 0xf4000000;
    second.region1Base = 0xd2000000;
    second.link = {"8GT/s", 16, "8GT/s", 8, true, ""};  // a x16 card in a x8 slot

    desc.gpus = {first, second};
    desc.otherFunctions = {
        {"0000:00:00.0", "0600", "8086", "4660", "02", "Intel Corporation Host bridge"},
        {"0000:00:01.0", "0604", "8086", "460d", "02", "Intel Corporation PCI bridge"},
        {"0000:00:14.0", "0c03", "8086", "7ae0", "11", "Intel Corporation USB controller"},
        {"0000:00:1f.0", "0601", "8086", "7a84", "11", "Intel Corporation ISA bridge"},
        {"0000:02:00.0", "0108", "144d", "a80a", "", "Samsung Electronics NVMe SSD Controller"},
        {"0000:03:00.1", "0403", "7e3a", "a301", "01", ""},  // the first card's audio function
        {"0000:05:00.0", "0200", "10ec", "8125", "05", "Realtek RTL8125 2.5GbE Controller"},
        {"0000:80:01.0", "0604", "8086", "460d", "02", "Intel Corporation PCI bridge"},
        {"0000:83:00.1", "0403", "7e3a", "a211", "01", ""},  // the second card's audio function
    };
    // Has to follow the GPU list, because the boards and driver files are derived from it.
    giveDefaultContents(desc);
    return desc;
}

void giveDefaultContents(MachineDesc& desc) {
    for (GpuDesc& gpu : desc.gpus) {
        // The boards are filled before the driver description is made, so defaultDriverDesc
        // receives GPUs that already have their contents.
        gpu.board = defaultBoardDesc(gpu);
    }
    desc.driver = defaultDriverDesc(desc.gpus);
    desc.packages = defaultPackageDesc();
}

std::string checkMachineDesc(const MachineDesc& desc) {
    // One set serves GPUs and other functions alike, so an address used once in each list is also
    // reported as a duplicate.
    std::set<std::string> addresses;
    auto checkFunction = [&](const std::string& bdf, const std::string& what) -> std::string {
        if (!isWellFormedBdf(bdf)) {
            return what + ": the address \"" + bdf + "\" is not of the form dddd:bb:dd.f";
        }
        if (!addresses.insert(bdf).second) {
            return what + ": the address " + bdf + " is used twice";
        }
        return "";
    };
    std::vector<Range> ranges;
    for (size_t i = 0; i < desc.gpus.size(); ++i) {
        const GpuDesc& gpu = desc.gpus[i];
        std::string what = "GPU " + std::to_string(i);
        if (std::string problem = checkFunction(gpu.bdf, what); !problem.empty()) {
            return problem;
        }
        // A raw listing sets the order itself (a capture's may hold stand-in addresses).
        if (i > 0 && gpu.bdf < desc.gpus[i - 1].bdf && !desc.rawListing) {
            return what + ": GPUs must be given in lspci order (ascending addresses)";
        }
        if (!isHexId(gpu.deviceId, 4) || !isHexId(gpu.classCode, 4)) {
            return what + ": device ID and class are four lower-case hexadecimal digits";
        }
        if (gpu.region0Size == 0 || gpu.region1Size == 0) {
            return what + ": a memory region of size 0";
        }
        // An unsigned sum that wraps comes out smaller than its base. A region ending exactly at
        // 2^64 wraps to 0 and is refused too. This must hold before the overlap test below, which
        // uses the same sums.
        if (gpu.region0Base + gpu.region0Size < gpu.region0Base ||
            gpu.region1Base + gpu.region1Size < gpu.region1Base) {
            return what + ": a memory region beyond the 64-bit address space";
        }
        ranges.push_back({gpu.region0Base, gpu.region0Size, what + " region 0"});
        ranges.push_back({gpu.region1Base, gpu.region1Size, what + " region 1"});
    }
    for (size_t i = 0; i < desc.otherFunctions.size(); ++i) {
        const PciFunction& function = desc.otherFunctions[i];
        std::string what = "function " + std::to_string(i);
        if (std::string problem = checkFunction(function.bdf, what); !problem.empty()) {
            return problem;
        }
        if (!isHexId(function.vendorId, 4) || !isHexId(function.deviceId, 4) ||
            !isHexId(function.classCode, 4)) {
            return what + ": vendor, device ID and class are four lower-case hexadecimal digits";
        }
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.base < b.base; });
    // After sorting by base, comparing neighbours is enough: with no empty or wrapping region, any
    // overlap also shows up between some adjacent pair. Equality is allowed, so a region may start
    // where the previous one ends.
    for (size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].base < ranges[i - 1].base + ranges[i - 1].size) {
            return ranges[i - 1].what + " and " + ranges[i].what + " overlap";
        }
    }
    return "";
}

Machine::Machine(const MachineDesc& desc) : desc_(desc) {
    if (std::string problem = checkMachineDesc(desc_); !problem.empty()) {
        throw std::invalid_argument("machine description: " + problem);
    }
    root_ = makeMachineDirectory();
    // The destructor does not run for an object whose constructor throws, so a half-built
    // directory has to be removed here. The error_code overload keeps a failed removal from
    // replacing the original exception.
    try {
        for (const char* dir :
             {"bin", "data", "log", "sys/kernel/debug", "sys/bus/pci/devices",
              "sys/devices/system/cpu", "sys/bus/platform/devices", "sys/module"}) {
            std::filesystem::create_directories(root_ + "/" + dir);
        }
        writeTextFile(commandLogPath(), "");
        writeLspci(root_, desc_);
        writeDriverFiles(root_, desc_);
        writePackageTools(root_, desc_);
        // The file gets its full length before writeBoardMemory fills in the contents; creating it
        // afterwards would truncate them away.
        createMemFile(memPath(), memFileSize(desc_));
        writeBoardMemory(memPath(), desc_);
    } catch (...) {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
        throw;
    }
}

Machine::~Machine() {
    if (!keep_) {
        // Removal errors are dropped, since an exception leaving a destructor would end the
        // program.
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
}

std::vector<std::string> Machine::commandLog() const {
    std::vector<std::string> lines;
    std::ifstream in(commandLogPath());
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

size_t Machine::countCommands(const std::string& name) const {
    size_t count = 0;
    for (const std::string& line : commandLog()) {
        // Compares the whole first word: "lspci -Dn" counts for "lspci", but "lspci(missing) -Dn"
        // does not and has to be asked for by that full name. In a line without a space, find
        // returns npos and the entire line is compared.
        if (line.compare(0, line.find(' '), name) == 0) {
            ++count;
        }
    }
    return count;
}

}  // namespace rudovad::sim
