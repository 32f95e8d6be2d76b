#include "sim/lspci.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>

#include "sim/stand_in.h"

namespace rudovad::sim {

namespace {

// Shared by the generated listing, the verbose header and the -d selection, so these agree about
// every GPU. The audio functions in the default description spell out the same value themselves;
// changing it here alone would drop them from their cards' -d output.
constexpr const char* kVendorId = "7e3a";

// The key is the four-digit class code without the programming interface byte. A code outside the
// table still gives usable text: "1200" becomes "Class 1200".
std::string className(const std::string& classCode) {
    static const std::map<std::string, std::string> names = {
        {"0106", "SATA controller"},
        {"0108", "Non-Volatile memory controller"},
        {"0200", "Ethernet controller"},
        {"0280", "Network controller"},
        {"0300", "VGA compatible controller"},
        {"0302", "3D controller"},
        {"0380", "Display controller"},
        {"0403", "Audio device"},
        {"0600", "Host bridge"},
        {"0601", "ISA bridge"},
        {"0604", "PCI bridge"},
        {"0c03", "USB controller"},
        {"0c05", "SMBus"},
    };
    auto it = names.find(classCode);
    return it != names.end() ? it->second : "Class " + classCode;
}

// lspci -s without -D prints the domain only when it is not 0000.
std::string displayAddress(const std::string& bdf) {
    // "0000:03:00.0" becomes "03:00.0", while "0001:03:00.0" stays whole because its domain
    // carries information.
    return bdf.compare(0, 5, "0000:") == 0 ? bdf.substr(5) : bdf;
}

// An empty revision drops the whole suffix, including its leading space, so callers can append the
// result unconditionally.
std::string revisionText(const std::string& revision) {
    return revision.empty() ? "" : " (rev " + revision + ")";
}

std::string sizeText(uint64_t size) {
    static const char* units[] = {"", "K", "M", "G", "T"};
    size_t unit = 0;
    // Divides only while nothing is lost, so the text stays exact: 67108864 goes to 65536, then
    // 64, and prints as "64M", but 1536 is no multiple of 1024 and prints as "1536". Zero fails
    // the size test at once and prints as "0". The first condition keeps the index inside the
    // table, so larger sizes stay in T.
    while (unit + 1 < sizeof units / sizeof units[0] && size >= 1024 && size % 1024 == 0) {
        size /= 1024;
        ++unit;
    }
    return std::to_string(size) + units[unit];
}

std::string hexText(uint64_t value) {
    // Sixteen digits and the terminator are the most a 64-bit value needs. The format pads to
    // eight digits but does not cut, so addresses above 4 GiB print in full.
    char text[24];
    std::snprintf(text, sizeof text, "%08llx", static_cast<unsigned long long>(value));
    return text;
}

// "16GT/s" -> 16, "2.5GT/s" -> 2.5; text that is no speed -> 0.
double speedValue(const std::string& speed) {
    // strtod stops at the first character that cannot belong to a number, which is what drops the
    // "GT/s" unit.
    return std::strtod(speed.c_str(), nullptr);
}

// Builds the range from the lowest PCIe speed up to the link's own: "16GT/s" gives "2.5-16GT/s". A
// link limited to 2.5 has no range to show and gets the single speed. Without "GT/s" in the text,
// find returns npos and the whole text is taken as the number.
std::string supportedSpeeds(const std::string& capSpeed) {
    std::string number = capSpeed.substr(0, capSpeed.find("GT/s"));
    return number == "2.5" ? "2.5GT/s" : "2.5-" + number + "GT/s";
}

// Keeps the address beside the finished line so that sorting need not parse it back out of the
// text.
struct ListedFunction {
    std::string bdf;
    std::string line;
};

}  // namespace

std::string lspciLinkLines(const PcieLink& link) {
    std::ostringstream out;
    out << "\t\tLnkCap:\tPort #0, Speed " << link.capSpeed << ", Width x" << link.capWidth
        << ", ASPM L1, Exit Latency L1 <4us\n"
        << "\t\t\tClockPM- Surprise- LLActRep- BwNot- ASPMOptComp+\n"
        << "\t\tLnkCtl:\tASPM Disabled; RCB 64 bytes, Disabled- CommClk+\n"
        << "\t\t\tExtSynch- ClockPM- AutWidDis- BWInt- AutBWInt-\n";
    // The raw text replaces the LnkSta line alone; the lines around it are still generated. The
    // tabs and the newline are added here, so the raw text comes without them.
    if (!link.rawLinkStatusLine.empty()) {
        out << "\t\t" << link.rawLinkStatusLine << "\n";
    } else {
        // Speed and width are judged separately, each with its own mark. A x16 card running at x8
        // with full speed prints "Speed 8GT/s, Width x8 (downgraded)". A status speed that does
        // not parse counts as 0 and is therefore marked as downgraded against any positive
        // capability.
        bool slower = speedValue(link.staSpeed) < speedValue(link.capSpeed);
        bool narrower = link.staWidth < link.capWidth;
        out << "\t\tLnkSta:\tSpeed " << link.staSpeed << (slower ? " (downgraded)" : "")
            << ", Width x" << link.staWidth << (narrower ? " (downgraded)" : "") << "\n";
    }
    out << "\t\t\tTrErr- Train- SlotClk+ DLActive- BWMgmt- ABWMgmt-\n"
        << "\t\tDevCap2: Completion Timeout: Range ABCD, TimeoutDis+ NROPrPrP- LTR+\n"
        << "\t\t\t 10BitTagComp+ 10BitTagReq- OBFF Not Supported, ExtFmt+ EETLPPrefix-\n"
        << "\t\tLnkCap2: Supported Link Speeds: " << supportedSpeeds(link.capSpeed)
        << ", Crosslink- Retimer+ 2Retimers+ DRS-\n"
        << "\t\tLnkCtl2: Target Link Speed: " << link.capSpeed << ", EnterCompliance- SpeedDis-\n"
        << "\t\tLnkSta2: Current De-emphasis Level: -3.5dB, EqualizationComplete+ "
           "EqualizationPhase1+\n"
        << "\t\t\t EqualizationPhase2+ EqualizationPhase3+ LinkEqualizationRequest-\n"
        << "\t\t\t Retimer- 2Retimers- CrosslinkRes: unsupported\n";
    return out.str();
}

std::string lspciListing(const MachineDesc& desc) {
    if (desc.rawListing) {
        return *desc.rawListing;
    }
    // GPUs and other functions are gathered first and sorted together, because a card's audio
    // function such as 03:00.1 must land between 03:00.0 and the next card at 83:00.0.
    std::vector<ListedFunction> functions;
    for (const GpuDesc& gpu : desc.gpus) {
        functions.push_back({gpu.bdf, gpu.bdf + " " + gpu.classCode + ": " + kVendorId + ":" +
                                          gpu.deviceId + revisionText(gpu.revision)});
    }
    for (const PciFunction& function : desc.otherFunctions) {
        functions.push_back({function.bdf, function.bdf + " " + function.classCode + ": " +
                                               function.vendorId + ":" + function.deviceId +
                                               revisionText(function.revision)});
    }
    std::stable_sort(
        functions.begin(), functions.end(),
        [](const ListedFunction& a, const ListedFunction& b) { return a.bdf < b.bdf; });
    std::string text;
    for (const ListedFunction& function : functions) {
        text += function.line + "\n";
    }
    return text;
}

std::string lspciVerbose(const GpuDesc& gpu, size_t index) {
    if (gpu.rawVerbose) {
        return *gpu.rawVerbose;
    }
    std::ostringstream out;
    // Only class 0300 gets the VGA suffix; a 3D controller (0302) prints its header without one.
    bool vga = gpu.classCode == "0300";
    out << displayAddress(gpu.bdf) << " " << className(gpu.classCode) << ": Device " << kVendorId
        << ":" << gpu.deviceId << revisionText(gpu.revision)
        << (vga ? " (prog-if 00 [VGA controller])" : "") << "\n"
        << "\tSubsystem: Device " << kVendorId << ":0" << gpu.deviceId.substr(0, 3) << "\n"
        << "\tControl: I/O- Mem+ BusMaster+ SpecCycle- MemWINV- VGASnoop- ParErr- Stepping- "
           "SERR- FastB2B- DisINTx+\n"
        << "\tStatus: Cap+ 66MHz- UDF- FastB2B- ParErr- DEVSEL=fast >TAbort- <TAbort- "
           "<MAbort- >SERR- <PERR- INTx-\n"
        << "\tLatency: 0, Cache Line Size: 64 bytes\n"
        << "\tInterrupt: pin A routed to IRQ " << 16 + index << "\n"
        << "\tNUMA node: 0\n"
        << "\tIOMMU group: " << 14 + index << "\n"
        << "\tRegion 0: Memory at " << hexText(gpu.region0Base)
        << " (32-bit, non-prefetchable) [size=" << sizeText(gpu.region0Size) << "]\n"
        << "\tRegion 1: Memory at " << hexText(gpu.region1Base)
        << " (64-bit, prefetchable) [size=" << sizeText(gpu.region1Size) << "]\n";
    // A real lspci run without sufficient privilege cannot read the extended part of configuration
    // space and prints this one line instead. With it, no LnkCap or LnkSta text appears at all,
    // and any raw link status line is ignored.
    if (!gpu.link.hasLinkLines) {
        out << "\tCapabilities: <access denied>\n";
    } else {
        out << "\tCapabilities: [80] Power Management version 3\n"
            << "\t\tFlags: PMEClk- DSI- D1- D2- AuxCurrent=0mA PME(D0-,D1-,D2-,D3hot+,D3cold+)\n"
            << "\t\tStatus: D0 NoSoftRst+ PME-Enable- DSel=0 DScale=0 PME-\n"
            << "\tCapabilities: [90] MSI: Enable+ Count=1/1 Maskable- 64bit+\n"
            << "\t\tAddress: 00000000fee00000  Data: 0000\n"
            << "\tCapabilities: [b0] Express (v2) Legacy Endpoint, MSI 00\n"
            << "\t\tDevCap:\tMaxPayload 256 bytes, PhantFunc 0, Latency L0s <4us, L1 unlimited\n"
            << "\t\t\tExtTag+ AttnBtn- AttnInd- PwrInd- RBE+ FLReset- SlotPowerLimit 75W\n"
            << "\t\tDevCtl:\tCorrErr- NonFatalErr- FatalErr- UnsupReq-\n"
            << "\t\t\tRlxdOrd+ ExtTag+ PhantFunc- AuxPwr- NoSnoop+\n"
            << "\t\t\tMaxPayload 256 bytes, MaxReadReq 512 bytes\n"
            << "\t\tDevSta:\tCorrErr- NonFatalErr- FatalErr- UnsupReq- AuxPwr- TransPend-\n"
            << lspciLinkLines(gpu.link) << "\tCapabilities: [100 v1] Advanced Error Reporting\n"
            << "\t\tUESta:\tDLP- SDES- TLP- FCP- CmpltTO- CmpltAbrt- UnxCmplt- RxOF- MalfTLP- "
               "ECRC- UnsupReq- ACSViol-\n";
    }
    // The empty line at the end separates blocks. The -d answer concatenates several of these
    // files, so without it two functions would run together.
    out << "\tKernel driver in use: qorvgpu\n"
        << "\tKernel modules: qorvgpu\n\n";
    return out.str();
}

std::string lspciVerbose(const PciFunction& function) {
    std::ostringstream out;
    // A function without a name falls back to its numeric IDs, as lspci does for devices absent
    // from its ID database.
    std::string name = function.name.empty()
                           ? "Device " + function.vendorId + ":" + function.deviceId
                           : function.name;
    out << displayAddress(function.bdf) << " " << className(function.classCode) << ": " << name
        << revisionText(function.revision) << "\n"
        << "\tControl: I/O- Mem+ BusMaster+ SpecCycle- MemWINV- VGASnoop- ParErr- Stepping- "
           "SERR- FastB2B- DisINTx+\n"
        << "\tStatus: Cap+ 66MHz- UDF- FastB2B- ParErr- DEVSEL=fast >TAbort- <TAbort- "
           "<MAbort- >SERR- <PERR- INTx-\n"
        << "\tLatency: 0\n\n";
    return out.str();
}

void writeLspci(const std::string& root, const MachineDesc& desc) {
    // Returns before any data file is written, so a machine without lspci has no data/lspci
    // content from here either.
    if (!desc.hasLspci) {
        writeMissingStandIn(root, "lspci");
        return;
    }
    std::string dataDir = root + "/data/lspci";
    writeTextFile(dataDir + "/listing", lspciListing(desc));

    // One verbose file per function; -s takes the address with or without the domain, -d a
    // vendor and prints the blocks of its functions in ascending address order.
    std::string cases;
    // Adds one branch that accepts both spellings of the address. For domain 0000 the patterns are
    // "0000:03:00.0" and "03:00.0"; for another domain both are the same text, which the shell
    // accepts. The \"$data\" part stays unexpanded until the script runs.
    auto addCase = [&](const std::string& bdf, const std::string& file) {
        cases += "    " + shellQuote(bdf) + "|" + shellQuote(displayAddress(bdf)) +
                 ") cat \"$data/lspci/" + file + "\" ;;\n";
    };
    struct VerboseFile {
        std::string bdf;
        std::string vendorId;
        std::string file;
    };
    std::vector<VerboseFile> verboseFiles;
    for (size_t i = 0; i < desc.gpus.size(); ++i) {
        // The number is the position in the description, not in address order. The separate
        // "verbose.other." prefix keeps GPU 0 and other function 0 from overwriting each other's
        // file.
        std::string file = "verbose." + std::to_string(i);
        writeTextFile(dataDir + "/" + file, lspciVerbose(desc.gpus[i], i));
        addCase(desc.gpus[i].bdf, file);
        verboseFiles.push_back({desc.gpus[i].bdf, kVendorId, file});
    }
    for (size_t i = 0; i < desc.otherFunctions.size(); ++i) {
        std::string file = "verbose.other." + std::to_string(i);
        writeTextFile(dataDir + "/" + file, lspciVerbose(desc.otherFunctions[i]));
        addCase(desc.otherFunctions[i].bdf, file);
        verboseFiles.push_back({desc.otherFunctions[i].bdf, desc.otherFunctions[i].vendorId, file});
    }
    // Must come before the grouping below, which appends in the order it meets the entries.
    std::stable_sort(verboseFiles.begin(), verboseFiles.end(),
                     [](const VerboseFile& a, const VerboseFile& b) { return a.bdf < b.bdf; });
    std::map<std::string, std::string> filesOfVendor;
    for (const VerboseFile& function : verboseFiles) {
        // Each name starts with a space so that the list can follow "cat" directly. In the default
        // machine, vendor 7e3a collects verbose.0, verbose.other.5, verbose.1 and verbose.other.8,
        // that is 03:00.0, 03:00.1, 83:00.0 and 83:00.1.
        filesOfVendor[function.vendorId] += " \"$data/lspci/" + function.file + "\"";
    }
    std::string vendorCases;
    for (const auto& [vendor, files] : filesOfVendor) {
        vendorCases += "    " + shellQuote(vendor + ":") + ") cat" + files + " ;;\n";
    }
    // The argument count is tested together with each option, so extra arguments fall through to
    // the error at the end. An unmatched address or vendor leaves its case statement without
    // output and still exits with 0.
    writeStandIn(root, "lspci",
                 "if [ \"$#\" -eq 1 ] && { [ \"$1\" = -Dn ] || [ \"$1\" = -nD ]; }; then\n"
                 "  cat \"$data/lspci/listing\"\n"
                 "  exit 0\n"
                 "fi\n"
                 "if [ \"$#\" -eq 3 ] && [ \"$1\" = -vv ] && [ \"$2\" = -s ]; then\n"
                 "  case \"$3\" in\n" +
                     cases +
                     "  esac\n"
                     "  exit 0\n"
                     "fi\n"
                     "if [ \"$#\" -eq 3 ] && [ \"$1\" = -vv ] && [ \"$2\" = -d ]; then\n"
                     "  case \"$3\" in\n" +
                     vendorCases +
                     "  esac\n"
                     "  exit 0\n"
                     "fi\n"
                     "echo \"lspci: the simulated lspci does not answer: $*\" >&2\n"
                     "exit 1\n");
}

}  // namespace rudovad::sim
