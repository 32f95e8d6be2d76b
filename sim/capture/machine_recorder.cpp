/*
 * Builds a machine description from the programs, driver files and device memory of the running
 * machine. The access to the memory device is settled first, because it decides whether boards are
 * read; the GPUs come next, because the driver files are looked up by each GPU's position, model
 * and address; the packages depend on neither. A program or file that is not there is recorded as
 * absent, and other failures of programs or board reads become warnings, so one of them does not
 * stop the recording.
 */
#include "sim/capture/machine_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "board/board_registers.h"
#include "common/driver_contract.h"
#include "common/firmware_contract.h"
#include "common/vendor_tables.h"
#include "host/command_runner.h"
#include "host/driver_text.h"
#include "host/pci_discovery.h"
#include "host/release_time.h"
#include "host/text_filters.h"
#include "sim/capture/read_only_memory.h"
#include "sim/firmware.h"

namespace rudovad::sim {

namespace {

// Caps as the library's: a listing the library would refuse for its size is recorded whole
// (up to the largest cap), so the replay refuses it in the same way.
constexpr size_t kRecordedOutputCap = driver::kPciListingCap;
constexpr size_t kDpkgNameField = 2;
constexpr int kShellNotFound = 127;
// Placeholder regions of a GPU whose board the library does not reach: after every recorded
// region, so they overlap nothing; only the simulator's firmware ever looks at them.
constexpr uint64_t kPlaceholderAlignment = 64ull << 20;

const VendorDescriptor& vendor() {
    return vendorTable[0];
}

// Runs the program; nullopt when it is not installed. Other failures are recorded as the
// output it gave, with a warning.
std::optional<std::string> recordProgram(const std::vector<std::string>& argv,
                                         std::vector<std::string>& warnings) {
    // The command as one line, used only in warnings; runProgram gets the separate words.
    std::string line;
    for (const std::string& word : argv) {
        line += (line.empty() ? "" : " ") + word;
    }
    const ProgramRun run = runProgram({argv, kRecordedOutputCap});
    // A shell's "not found" (status 127, nothing printed) is a program not installed too.
    if (run.end == ProgramEnd::NotFound ||
        (run.end == ProgramEnd::Exited && run.exitStatus == kShellNotFound && run.output.empty())) {
        return std::nullopt;
    }
    // The output is kept whatever way the program ended, so nullopt means not installed and
    // nothing else.
    switch (run.end) {
        case ProgramEnd::Exited:
            if (run.exitStatus != 0) {
                warnings.push_back(line + ": exit status " + std::to_string(run.exitStatus) +
                                   " (the replay exits 0 with the same output)");
            }
            return run.output;
        default:
            warnings.push_back(line + ": did not run to its end; its output so far is kept");
            return run.output;
    }
}

std::optional<std::string> recordFile(const std::string& path) {
    std::string text;
    if (!readDriverFile(path, text)) {
        return std::nullopt;
    }
    return text;
}

// "0000:03:00.0 0300: 7e3a:a300 (rev 01)": the class and revision of the GPU's line.
void readListingLine(const std::string& listing, GpuDesc& gpu) {
    const size_t at = listing.find(gpu.bdf + " ");
    if (at == std::string::npos) {
        return;
    }
    const std::string line = listing.substr(at, listing.find('\n', at) - at);
    // These columns hold for a four-digit domain: the address fills 0 to 11, the class 13 to 16,
    // and the colon is at 17. A domain such as 10000 moves the colon to 18, and the class then
    // keeps its default.
    if (line.size() >= 18 && line[17] == ':') {
        std::string classCode = line.substr(13, 4);
        std::transform(classCode.begin(), classCode.end(), classCode.begin(), ::tolower);
        gpu.classCode = classCode;
    }
    // The two characters after "(rev " are taken, so "(rev 01)" gives 01; a line without it clears
    // the revision.
    const size_t rev = line.find("(rev ");
    gpu.revision = rev == std::string::npos ? "" : line.substr(rev + 5, 2);
}

// Reads the register words, then the two information blocks, into gpu.board. The registers are all
// or nothing: one failed word drops those already read and skips the blocks as well. The blocks
// stand alone, so the second is still tried when the first fails.
void recordBoard(const ReadOnlyMemory& memory, const Board& board, GpuDesc& gpu,
                 std::vector<std::string>& warnings) {
    std::string error;
    const uint64_t registers = registerBlockBase(board);
    // Every word of the telemetry registers the library reads.
    namespace tf = firmware::telemetry;
    constexpr RegisterField kFields[] = {
        tf::kDdrCount,
        tf::kDdrSingleSize,
        tf::kMemorySpeed,
        tf::kFirmwareMajor,
        tf::kFirmwareMinor,
        tf::kFirmwarePatch,
        tf::kFirmwareBuild,
        tf::kCurrentPower,
        tf::kCoreClock,
        tf::kBoardStateFlag,
        tf::kBoardStateWord,
        tf::kFanSpeed,
        tf::kTemperature,
        tf::kVddc,
        tf::kInterfaceVersionHigh,
        tf::kInterfaceVersionLow,
    };
    // Fields that lie in the same word share an offset; the set reads such a word once, and the
    // words in rising order.
    std::set<uint32_t> offsets;
    for (const RegisterField& field : kFields) {
        offsets.insert(field.offset);
    }
    for (uint32_t offset : offsets) {
        uint32_t word = 0;
        if (!memory.readWords(registers + offset, &word, 1, error)) {
            char name[16];
            std::snprintf(name, sizeof name, "0x%02x", offset);
            warnings.push_back(gpu.bdf + ": register " + name + ": " + error);
            gpu.board.registers.clear();
            return;
        }
        gpu.board.registers.push_back({offset, word});
    }
    const firmware::Window windows[2] = {firmware::kCuInfoWindow, firmware::kHwInfoWindow};
    std::vector<uint8_t>* blocks[2] = {&gpu.board.boardInfoBlock0, &gpu.board.boardInfoBlock1};
    for (size_t selector = 0; selector < 2; ++selector) {
        // Loaded as 32-bit words, the only size readWords offers, then copied as bytes in the
        // order they lie in memory.
        std::vector<uint32_t> words(kBoardInfoBlockSize / 4);
        if (!memory.readWords(windowBase(board, windows[selector]), words.data(), words.size(),
                              error)) {
            warnings.push_back(gpu.bdf + ": information block " + std::to_string(selector) + ": " +
                               error);
            continue;
        }
        blocks[selector]->resize(kBoardInfoBlockSize);
        std::copy_n(reinterpret_cast<const uint8_t*>(words.data()), kBoardInfoBlockSize,
                    blocks[selector]->begin());
    }
}

MemAccess memAccessOf(const std::string& memPath) {
    if (access(memPath.c_str(), F_OK) != 0) {
        return MemAccess::Absent;
    }
    // AT_EACCESS asks for the effective user, the one an open is checked against, where plain
    // access asks for the real one. Whatever exists but does not grant both rights counts as
    // ReadOnly.
    return faccessat(AT_FDCWD, memPath.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ? MemAccess::ReadWrite
                                                                              : MemAccess::ReadOnly;
}

// The PCI side: the listing, each GPU's verbose listing and regions, and the board behind
// them when the library reaches it.
void recordGpus(Recording& recording, const std::string& memPath) {
    MachineDesc& desc = recording.machine;
    // -D prints the domain even when it is 0 and -n leaves the IDs as numbers; the columns in
    // readListingLine and the vendor filter below rely on both.
    const std::optional<std::string> listing = recordProgram({"lspci", "-Dn"}, recording.warnings);
    desc.hasLspci = listing.has_value();
    if (!listing) {
        return;
    }
    desc.rawListing = *listing;
    std::vector<rudovad::PciFunction> records;
    parsePciListing(grepLines(*listing, std::string(vendor().vendorId) + ":").text, records);
    const ReadOnlyMemory memory(memPath);
    std::vector<bool> placed;
    uint64_t highestEnd = 0;
    for (const rudovad::PciFunction& record : records) {
        GpuDesc gpu;
        gpu.bdf = record.bdf;
        gpu.deviceId = kModels[record.modelIndex].deviceId;
        readListingLine(*listing, gpu);
        gpu.rawVerbose =
            recordProgram({"lspci", "-vv", "-s", record.bdf}, recording.warnings).value_or("");
        // A fresh record takes its identity from the listing and its regions from the verbose text
        // just stored, so the addresses agree with what the replay prints. The dereference holds
        // because rawVerbose was given a string, an empty one at worst.
        rudovad::PciFunction device;
        device.bdf = record.bdf;
        device.modelIndex = record.modelIndex;
        device.deviceIndex = record.deviceIndex;
        parseRegions(*gpu.rawVerbose, device.regionAddress, device.regionSize);
        const bool reachable = boardReachable(device);
        if (reachable) {
            gpu.region0Base = device.regionAddress[0];
            gpu.region0Size = device.regionSize[0];
            gpu.region1Base = device.regionAddress[1];
            gpu.region1Size = device.regionSize[1];
            highestEnd = std::max(
                {highestEnd, gpu.region0Base + gpu.region0Size, gpu.region1Base + gpu.region1Size});
            // The library opens the device for writing, so without that access it gets nothing
            // from the board and there is nothing to record.
            if (recording.memAccess == MemAccess::ReadWrite) {
                recordBoard(memory, Board(device), gpu, recording.warnings);
            }
        }
        placed.push_back(reachable);
        desc.gpus.push_back(gpu);
    }
    // A second pass, because a placeholder can be placed only once the highest end of all
    // reachable regions is known.
    for (size_t i = 0; i < desc.gpus.size(); ++i) {
        if (!placed[i]) {
            GpuDesc& gpu = desc.gpus[i];
            // Rounds up to the next multiple of 64 MiB: an end at 0xE1000000 gives a base of
            // 0xE4000000.
            const uint64_t base = (highestEnd + kPlaceholderAlignment - 1) / kPlaceholderAlignment *
                                  kPlaceholderAlignment;
            // The sizes are the ones a GpuDesc starts with. Moving highestEnd past region 1 keeps
            // the next placeholder off this one.
            gpu.region0Base = base;
            gpu.region1Base = base + gpu.region0Size;
            highestEnd = gpu.region1Base + gpu.region1Size;
        }
    }
}

// Needs desc.gpus in listing order, since the index there is the number in the driver's paths. The
// description is emptied first, so an entry in its maps means that the file was read on this
// machine.
void recordDriverFiles(MachineDesc& desc) {
    DriverDesc& driver = desc.driver;
    driver = DriverDesc{};
    uint32_t vpuBase = 0;
    for (size_t index = 0; index < desc.gpus.size(); ++index) {
        char path[driver::kDynamicInfoPathSize] = {};
        std::snprintf(path, sizeof path, driver::kDynamicInfoPathFormat, static_cast<int>(index));
        if (std::optional<std::string> text = recordFile(path)) {
            driver.dynamicInfo[static_cast<int>(index)] = *text;
        }
        // The driver numbers each GPU's VPUs from its ordinal times its model's VPU count.
        const uint32_t count = modelOf(modelIndexOf(desc.gpus[index].deviceId)).vpuCount;
        vpuBase = count * static_cast<uint32_t>(index);
        // With a count of 2, the GPU at index 1 covers VPUs 2 and 3. A status file that cannot be
        // read gets no entry.
        for (uint32_t vpu = vpuBase; vpu < vpuBase + count; ++vpu) {
            std::snprintf(path, sizeof path, driver::kVpuStatusPathFormat, vpu);
            if (std::optional<std::string> text = recordFile(path)) {
                driver.vpuStatus[vpu] = *text;
            }
        }
        // Only the flag's text is read. Whether it refuses writes could be learnt only by writing,
        // so refusesWrites is stored as false.
        std::snprintf(path, sizeof path, driver::kPciEnablePathFormat,
                      desc.gpus[index].bdf.c_str());
        if (std::optional<std::string> text = recordFile(path)) {
            driver.pciEnable[desc.gpus[index].bdf] = PciEnableFlag{*text, false};
        }
    }
    driver.vendorStatus = recordFile(vendor().statusPath);
    driver.pvrStatus = recordFile(driver::kFallbackStatusPath);
    struct stat status = {};
    driver.moduleLoaded = stat(vendor().moduleParameterDir, &status) == 0;
    driver.coreCount = recordFile(vendor().coreCountPath);
    // gttProhibit is a plain string with no absent state, so a parameter that cannot be read
    // becomes "0\n", the default in DriverDesc.
    driver.gttProhibit =
        recordFile(std::string(vendor().moduleParameterDir) + driver::kGttParameterName)
            .value_or("0\n");
}

// dpkg -l's header: the lines down to its "+++-" rule; "" when it has none.
std::string dpkgHeader(const std::string& listing) {
    // at stands at the start of a line on each turn, so "+++-" counts only there. A rule line
    // without a newline gets one, so that rows appended to the header start on their own line.
    for (size_t at = 0; at < listing.size();) {
        const size_t end = listing.find('\n', at);
        if (listing.compare(at, 4, "+++-") == 0) {
            return end == std::string::npos ? listing + "\n" : listing.substr(0, end + 1);
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return "";
}

// Only the lines the library's own filters can keep, which all name the driver's module: the
// rest of the host's packages is none of the report's business, and the replay gives the
// library the same answer without them.
void keepDriverPackages(PackageDesc& packages) {
    const char* module = vendor().driverModuleName;
    // The header does not name the module, so grepLines alone would drop it; it is cut out first
    // and put back in front.
    if (packages.rawDpkgListing) {
        packages.rawDpkgListing =
            dpkgHeader(*packages.rawDpkgListing) + grepLines(*packages.rawDpkgListing, module).text;
    }
    if (packages.rawRpmListing) {
        packages.rawRpmListing = grepLines(*packages.rawRpmListing, module).text;
    }
}

void recordPackages(Recording& recording) {
    PackageDesc& packages = recording.machine.packages;
    packages = PackageDesc{};
    packages.rawDpkgListing = recordProgram({"dpkg", "-l"}, recording.warnings);
    packages.rawRpmListing = recordProgram({"rpm", "-qa"}, recording.warnings);
    // Done before the search for the package, which then works on the same text that the replay
    // prints.
    keepDriverPackages(packages);
    if (!packages.rawDpkgListing) {
        return;
    }
    // The package whose changelog the library asks for: field 2 of the first driver row.
    FilterOutput rows = grepLines(*packages.rawDpkgListing, vendor().driverModuleName);
    rows = grepLines(rows.text, "ii");
    rows = grepLines(rows.text, vendor().packageDescription);
    std::string name = awkPrintFirstLineField(rows.text, kDpkgNameField).text;
    // A newline left on the field would end up in the changelog path and in the map key.
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    // Without an acceptable name the program is not run, and hasDpkgParsechangelog keeps its
    // default of true.
    if (!isDebianPackageName(name)) {
        return;
    }
    char path[1024] = {};
    std::snprintf(path, sizeof path, driver::kChangelogPathFormat, name.c_str());
    const std::optional<std::string> fields =
        recordProgram({"dpkg-parsechangelog", "-l", path}, recording.warnings);
    // Only a program that is not installed gives nullopt; one that ran and failed still leaves its
    // output under the package's name.
    packages.hasDpkgParsechangelog = fields.has_value();
    if (fields) {
        packages.rawChangelogFields[name] = *fields;
    }
}

}  // namespace

Recording recordMachine(const std::string& memPath) {
    Recording recording;
    // Set first: the default, Absent, would keep recordGpus from reading any board.
    recording.memAccess = memAccessOf(memPath);
    recordGpus(recording, memPath);
    recordDriverFiles(recording.machine);
    recordPackages(recording);
    return recording;
}

}  // namespace rudovad::sim
