// The real librudovad.so on simulated machines, through its four exported functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "probe_run.h"
#include "sim/lspci.h"
#include "sim/stand_in.h"

namespace rudovad::test {
namespace {

using Json = nlohmann::ordered_json;
using sim::Machine;
using sim::MachineDesc;

// Keeps the members in the order the document wrote them, because Json is the ordered variant.
// Comparing the result with a list therefore checks the order of the members as well as their
// presence: {"b":1,"a":2} gives b, a.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// A device without a "bdf", or with one that is not a string, throws here and fails the test, so
// it can't pass as a shorter or empty list. The result follows the document's order, which the
// callers compare with the order of lspci's listing.
std::vector<std::string> bdfsOf(const Json& document) {
    std::vector<std::string> bdfs;
    for (const Json& device : document) {
        bdfs.push_back(device.at("bdf").get<std::string>());
    }
    return bdfs;
}

// The two refusals in use are 1, no supported GPU, and 2, a buffer too small for the text and its
// NUL. In either case the caller's buffer must come back zeroed, with no part of a document in it,
// and the bytes that guard it must be unchanged. The null buffer test checks the result code
// directly instead, having no buffer to look at.
void expectRefused(const Json& step, int result) {
    EXPECT_EQ(step.at("result"), result) << step.dump();
    EXPECT_TRUE(step.at("zeroFilled").get<bool>()) << step.dump();
    EXPECT_TRUE(step.at("guardIntact").get<bool>()) << step.dump();
}

// Counterpart of expectRefused for a document that was delivered. It looks at the call's contract
// alone; what the text holds is for the caller to parse and compare.
void expectCopied(const Json& step) {
    EXPECT_EQ(step.at("result"), 0) << step.dump();
    EXPECT_TRUE(step.at("terminated").get<bool>()) << step.dump();
    EXPECT_TRUE(step.at("guardIntact").get<bool>()) << step.dump();
}

// A machine whose lspci lists, besides two GPUs, every kind of function discovery must pass
// over: another function of a card, a model of the vendor that is not supported, another
// vendor's device whose device ID reads like the vendor's ID, and ordinary host functions.
MachineDesc crowdedMachine() {
    MachineDesc desc = machineWithGpus({{"0000:03:00.0", "a200"}, {"0000:04:00.0", "a310"}});
    // These entries are kept apart from desc.gpus, so a test can clear the GPUs and still have a
    // listing full of near misses. The last one has 7e3a as its device ID behind vendor 10de: a
    // search for 7e3a anywhere in the line would take it, a comparison of the vendor field does
    // not.
    desc.otherFunctions = {
        {"0000:00:00.0", "0600", "8086", "4660", "02", "Intel Corporation Host bridge"},
        {"0000:02:00.0", "0300", "7e3a", "a3ff", "01", ""},  // a model the library does not know
        {"0000:03:00.1", "0403", "7e3a", "a201", "01", ""},  // the first card's audio function
        {"0000:04:00.1", "0403", "7e3a", "a311", "01", ""},
        {"0000:05:00.0", "0200", "10de", "7e3a", "a1", ""},  // another vendor, device ID 7e3a
    };
    return desc;
}

TEST(LibraryOnMachine, ProtocolVersionComesFirstAndDiscoversNothing) {
    Machine machine(sim::defaultMachineDesc());
    ProbeRun run = runProbe(machine, {"version", "mark:after version", "vendor"});
    // Asserted before any step is indexed, here and in the tests below: a probe that ended early
    // may have fewer steps than were asked for, and its error output says more than a bad index
    // would.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.steps[0].at("text"), "1.0.2");
    ASSERT_FALSE(run.log.empty());
    // The mark is written to the same log as the commands, so finding it first proves that the
    // version call ran no logged command before it. Marks also take a place in run.steps, which is
    // why the vendor's text is in steps[2].
    EXPECT_EQ(run.log.front(), "# after version");
    EXPECT_EQ(run.steps[2].at("text"), "qorv");
}

TEST(LibraryOnMachine, NoSupportedGpuGivesResultOneAndZeroedBuffers) {
    MachineDesc desc = crowdedMachine();
    desc.gpus.clear();
    Machine machine(desc);
    // The last call has no room at all and still has to answer 1, not 2: finding no GPU is decided
    // ahead of the buffer's size.
    ProbeRun run = runProbe(machine, {"info:4096", "device:4096", "vendor", "info:0"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectRefused(run.steps[0], 1);
    expectRefused(run.steps[1], 1);
    EXPECT_TRUE(run.steps[2].at("text").is_null());
    // Four calls and four commands also mean one lspci per call: when the listing yields no GPU,
    // the verbose listing that normally follows is not run.
    EXPECT_EQ(run.steps[3].at("result"), 1);
    // With nothing found every call tries again.
    EXPECT_EQ(run.countBetween("lspci"), 4u);
}

TEST(LibraryOnMachine, NoLspciMeansNoGpu) {
    MachineDesc desc = sim::defaultMachineDesc();
    desc.hasLspci = false;
    Machine machine(desc);
    ProbeRun run = runProbe(machine, {"info:4096", "device:4096", "vendor"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectRefused(run.steps[0], 1);
    expectRefused(run.steps[1], 1);
    EXPECT_TRUE(run.steps[2].at("text").is_null());
    // Three calls, so at least three attempts: a failed start is not remembered as an answer. The
    // bound is a lower one, leaving open how often one call tries.
    EXPECT_GE(machine.countCommands("lspci(missing)"), 3u);
}

// The buffer rules, for both documents. The machine's values stay the same from call to call,
// so the text has the same length each time.
TEST(LibraryOnMachine, BufferOfTextLengthIsRefusedAndOneMoreIsEnough) {
    Machine machine(sim::defaultMachineDesc());
    for (const std::string function : {"info", "device"}) {
        SCOPED_TRACE(function);
        // L is the length of the text that the first step returned, so the step with ample room
        // has to come first. With a text of 5000 bytes, the sizes tried next are 5000, 5001, 0 and
        // 4999, and 5001 alone succeeds because the NUL needs its own byte. Both the result 0
        // after a refusal and the refusals after a success show that one call's outcome does not
        // carry over to the next.
        ProbeRun run = runProbe(machine, {function + ":65536", function + ":L", function + ":L+1",
                                          function + ":0", function + ":L-1"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        expectCopied(run.steps[0]);
        const std::string text = run.steps[0].at("text");
        // With an empty text, L would be the same case as 0 and L-1 would be no size, so the other
        // steps would prove nothing.
        ASSERT_FALSE(text.empty());
        expectRefused(run.steps[1], 2);
        expectCopied(run.steps[2]);
        EXPECT_EQ(run.steps[2].at("text"), text);
        EXPECT_EQ(run.steps[2].at("len"), text.size() + 1);  // its last byte is the NUL
        expectRefused(run.steps[3], 2);
        expectRefused(run.steps[4], 2);
    }
}

TEST(LibraryOnMachine, NullBufferGetsTheResultCodeAlone) {
    Machine machine(sim::defaultMachineDesc());
    // The size still decides the code although nothing can be written: 65536 would hold either
    // document and gives 0, while 0 and 1 are too small and give 2.
    ProbeRun run =
        runProbe(machine, {"info:null:65536", "info:null:0", "device:null:65536", "device:null:1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.steps[0].at("result"), 0);
    EXPECT_EQ(run.steps[1].at("result"), 2);
    EXPECT_EQ(run.steps[2].at("result"), 0);
    EXPECT_EQ(run.steps[3].at("result"), 2);
}

TEST(LibraryOnMachine, BuffersAndDocumentsAbove32KiB) {
    // lspci's listing must fit discovery's 1024 bytes: 26 GPUs of 38 characters a line.
    std::vector<std::pair<std::string, std::string>> gpus;
    const char* models[] = {"a300", "a310", "a200", "a210"};
    // 26 lines of 38 characters, newline included, make 988 bytes; a 27th would make 1026 and no
    // longer fit in 1024. The buses run from 0x10 to 0x29, so each address is distinct, and the
    // models take turns, so all four occur.
    for (int i = 0; i < 26; ++i) {
        char bdf[16];
        std::snprintf(bdf, sizeof bdf, "0000:%02x:00.0", 0x10 + i);
        gpus.emplace_back(bdf, models[i % 4]);
    }
    Machine machine(machineWithGpus(gpus));
    ProbeRun run = runProbe(machine, {"info:1048576", "info:L", "info:L+1", "device:40000"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectCopied(run.steps[0]);
    const std::string text = run.steps[0].at("text");
    // Holds the test to its premise: if the document shrank below 32768 bytes, the remaining
    // checks would still pass without trying a large text.
    EXPECT_GT(text.size(), 32u * 1024u);
    EXPECT_EQ(documentOf(run.steps[0]).size(), 26u);
    expectRefused(run.steps[1], 2);
    expectCopied(run.steps[2]);
    EXPECT_EQ(run.steps[2].at("text"), text);
    // For the summary it is the buffer that exceeds 32 KiB; its text has to fit in 40000 bytes,
    // but its length is not otherwise checked.
    expectCopied(run.steps[3]);
    EXPECT_EQ(documentOf(run.steps[3]).size(), 26u);
}

TEST(LibraryOnMachine, DiscoveryTakesOnlySupportedGpusInLspciOrder) {
    Machine machine(crowdedMachine());
    // Both calls discover: the information call because no list exists yet, the summary because it
    // does so every time. That is why the command counts at the end are twice those of one
    // discovery.
    ProbeRun run = runProbe(machine, {"info:65536", "device:65536"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Json info = documentOf(run.steps[0]);
    EXPECT_EQ(bdfsOf(info), (std::vector<std::string>{"0000:03:00.0", "0000:04:00.0"}));
    EXPECT_EQ(info[0]["static"]["GPU_DEVICE_ID"], "a200");
    EXPECT_EQ(info[1]["static"]["GPU_DEVICE_ID"], "a310");
    EXPECT_EQ(info[0]["static"]["GPU_NAME"], "Vestral I");
    EXPECT_EQ(info[1]["static"]["GPU_NAME"], "Vestral II");
    // deviceIndex numbers the VPUs machine-wide: the a200 (index 0) has six VPUs from vpu0,
    // the a310 (index 1) has one, numbered from 1 x its count.
    ASSERT_EQ(info[0]["vpus"].size(), 6u);
    EXPECT_EQ(info[0]["vpus"][0]["VPU_ID"], "vpu0");
    EXPECT_EQ(info[0]["vpus"][5]["VPU_ID"], "vpu5");
    ASSERT_EQ(info[1]["vpus"].size(), 1u);
    // The number is 1 x 1, the ordinal times the a310's own count, and not 6, the first number the
    // a200 leaves free. On a machine of mixed models a name can therefore occur twice: vpu1 is
    // also the second VPU of the a200.
    EXPECT_EQ(info[1]["vpus"][0]["VPU_ID"], "vpu1");
    Json summary = documentOf(run.steps[1]);
    EXPECT_EQ(bdfsOf(summary), bdfsOf(info));
    EXPECT_EQ(summary[0]["gpu_type"], "02");
    EXPECT_EQ(summary[1]["gpu_type"], "01");
    // One listing and one verbose listing of the vendor's functions per discovery.
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "lspci -Dn"), 2);
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "lspci -vv -d 7e3a:"), 2);
    // Two listings and two verbose listings account for all four, so the static section's link
    // item used the verbose text discovery had fetched and ran no lspci of its own.
    EXPECT_EQ(run.countBetween("lspci"), 4u);
}

TEST(LibraryOnMachine, DiscoverySkipsLinesWithoutADomainAddress) {
    // Both GPUs exist on the machine, and each malformed line names the supported a300. The
    // address is thus the sole reason for passing a line over, not an unknown model.
    MachineDesc desc = machineWithGpus({{"0000:03:00.0", "a300"}, {"0000:04:00.0", "a210"}});
    // Lines a real lspci -Dn would not print: the address goes into shell commands, so only a
    // well-formed DDDD:BB:DD.F is taken.
    desc.rawListing =
        "03:00.0 0300: 7e3a:a300 (rev 01)\n"
        "0000:03:0.0 0300: 7e3a:a300 (rev 01)\n"
        "0000:0g:00.0 0300: 7e3a:a300 (rev 01)\n"
        "$(true)03:00.0 0300: 7e3a:a300 (rev 01)\n"
        "0000:04:00.0 0300: 7e3a:a210 (rev 01)\n";
    Machine machine(desc);
    ProbeRun run = runProbe(machine, {"device:65536"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Json summary = documentOf(run.steps[0]);
    // The good line comes last, so this also shows that a malformed line is skipped without ending
    // the reading of the listing.
    EXPECT_EQ(bdfsOf(summary), (std::vector<std::string>{"0000:04:00.0"}));
    EXPECT_EQ(summary[0]["gpu_type"], "03");
    // The whole log is compared, not just counted: any further command, such as one built from a
    // rejected address, would make it differ.
    EXPECT_EQ(run.log, (std::vector<std::string>{"lspci -Dn", "lspci -vv -d 7e3a:"}));
}

TEST(LibraryOnMachine, InfoDocumentHasItsShapeAndSortedSections) {
    Machine machine(sim::defaultMachineDesc());
    ProbeRun run = runProbe(machine, {"info:65536"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string text = run.steps[0].at("text");
    Json info = documentOf(run.steps[0]);
    ASSERT_TRUE(info.is_array());
    ASSERT_EQ(info.size(), 2u);
    // The comparison is exact in content and order, so a new item has to be entered at its sorted
    // place, here or in dynamicKeys, and not at the end.
    const std::vector<std::string> staticKeys = {"GPU_BUS_INTERFACE_TYPE",
                                                 "GPU_BUS_WIDTH",
                                                 "GPU_CHIPSET_PUBLISH_DATE",
                                                 "GPU_DDR_NUM",
                                                 "GPU_DDR_SINGEL_SIZE",
                                                 "GPU_DEVICE_ID",
                                                 "GPU_DRIVER_PUBLISH_DATE",
                                                 "GPU_DRIVER_VERSION",
                                                 "GPU_FIRMWARE_PUBLISH_DATE",
                                                 "GPU_FIRMWARE_VERSION",
                                                 "GPU_GENERATION_PROCESS",
                                                 "GPU_MANUFACTURER_NAME",
                                                 "GPU_MAX_FREQUENCY",
                                                 "GPU_MEMORY_BANDWIDTH",
                                                 "GPU_MEMORY_SPEED",
                                                 "GPU_NAME",
                                                 "GPU_ODM_VERSION",
                                                 "GPU_PIXEL_FILLRATE",
                                                 "GPU_PN",
                                                 "GPU_SCREEN_INTERFACE_TYPE",
                                                 "GPU_SN",
                                                 "GPU_SUBSYSTEM_ID",
                                                 "GPU_SUBSYSTEM_VENDOR",
                                                 "GPU_SUPPORT_OPENCL_VERSION",
                                                 "GPU_SUPPORT_OPENGL_VERSION",
                                                 "GPU_SUPPORT_VULKAN_VERSION",
                                                 "GPU_TEXTURE_FILLRATE",
                                                 "GPU_VENDOR_ID",
                                                 "GPU_VIDEO_STORAGE",
                                                 "GPU_VIDEO_STORAGE_CHIP",
                                                 "GPU_VIDEO_STORAGE_TYPE"};
    const std::vector<std::string> dynamicKeys = {"GPU_CURRENT_FREQUENCY",
                                                  "GPU_CURRENT_MEM_FREQUENCY",
                                                  "GPU_CURRENT_POWER",
                                                  "GPU_FAN_SPEED",
                                                  "GPU_TEMPERATURE",
                                                  "GPU_USAGE_VIDEO_STORAGE_PERCENT",
                                                  "GPU_USAGE_VIDEO_STORAGE_SIZE",
                                                  "GPU_VDDC"};
    for (const Json& device : info) {
        // The five outer members are not sorted, unlike the keys inside "static" and "dynamic";
        // they stand in the order the library writes them.
        EXPECT_EQ(keysOf(device),
                  (std::vector<std::string>{"bdf", "vpus", "static", "dynamic", "cores"}));
        EXPECT_EQ(keysOf(device["static"]), staticKeys);
        EXPECT_EQ(keysOf(device["dynamic"]), dynamicKeys);
        for (const char* section : {"static", "dynamic"}) {
            for (const auto& item : device[section].items()) {
                // Numbers are strings too, as "1250" for the maximum frequency below, and an item
                // without a value must still be a string rather than null.
                EXPECT_TRUE(item.value().is_string()) << section << " " << item.key();
            }
        }
        EXPECT_TRUE(device["vpus"].is_array() || device["vpus"].is_null());
        EXPECT_EQ(device["static"]["GPU_VENDOR_ID"], "7e3a");
        EXPECT_EQ(device["static"]["GPU_MANUFACTURER_NAME"], "Quorvane（ID:7e3a）");
        EXPECT_EQ(device["static"]["GPU_SUPPORT_OPENCL_VERSION"], "OpenCl(3.0)");
    }
    EXPECT_EQ(bdfsOf(info), (std::vector<std::string>{"0000:03:00.0", "0000:83:00.0"}));
    EXPECT_EQ(info[0]["static"]["GPU_DEVICE_ID"], "a300");
    EXPECT_EQ(info[1]["static"]["GPU_DEVICE_ID"], "a210");
    EXPECT_EQ(info[1]["static"]["GPU_MAX_FREQUENCY"], "1250");
    // The manufacturer's full-width parentheses stand as raw UTF-8, not as escapes.
    EXPECT_NE(text.find("Quorvane（ID:7e3a）"), std::string::npos);
}

TEST(LibraryOnMachine, SummaryHasItsMemberOrderAndTypeCodes) {
    Machine machine(sim::defaultMachineDesc());
    ProbeRun run = runProbe(machine, {"device:65536"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Json summary = documentOf(run.steps[0]);
    ASSERT_EQ(summary.size(), 2u);
    for (const Json& device : summary) {
        // The summary is not sorted: gpu_type stands before firmware_version. The comparison fails
        // if its members are ever put in key order.
        EXPECT_EQ(keysOf(device),
                  (std::vector<std::string>{"bdf", "gpu_utils", "gpu_type", "firmware_version",
                                            "firmware_publish_date"}));
        for (const auto& item : device.items()) {
            EXPECT_TRUE(item.value().is_string()) << item.key();
        }
    }
    EXPECT_EQ(summary[0]["bdf"], "0000:03:00.0");
    EXPECT_EQ(summary[0]["gpu_type"], "00");
    EXPECT_EQ(summary[1]["bdf"], "0000:83:00.0");
    EXPECT_EQ(summary[1]["gpu_type"], "03");
}

TEST(LibraryOnMachine, VendorNameThenInfoDiscoverOnce) {
    Machine machine(sim::defaultMachineDesc());
    ProbeRun run = runProbe(machine, {"vendor", "mark:info", "info:65536", "info:65536", "vendor"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.steps[0].at("text"), "qorv");
    expectCopied(run.steps[2]);
    EXPECT_EQ(run.steps[4].at("text"), "qorv");
    // All lspci runs of the machine less those after the mark leave the runs before it. The vendor
    // call alone made the discovery, and both information calls and the second vendor call used
    // its list.
    EXPECT_EQ(machine.countCommands("lspci") - run.countBetween("lspci", "info"),
              2u);  // the listing and the verbose listing, both before the info
    size_t listings = std::count(run.log.begin(), run.log.end(), "lspci -Dn");
    EXPECT_EQ(listings, 1u);
}

TEST(LibraryOnMachine, SummaryRediscoversAndInfoKeepsItsList) {
    MachineDesc desc = sim::defaultMachineDesc();
    Machine machine(desc);
    MachineDesc fewer = desc;
    fewer.gpus.pop_back();  // the second GPU is taken out
    const std::string listing = machine.dataDir() + "/lspci/listing";
    // The shorter listing is prepared under another name and copied into place by a step of the
    // probe. The change then falls between two calls of one process, while the library's list is
    // still in memory; a second probe would start without one.
    sim::writeTextFile(machine.root() + "/listing.fewer", sim::lspciListing(fewer));
    const std::string takeOut = "sh:cp " + machine.root() + "/listing.fewer " + listing;

    ProbeRun run = runProbe(machine, {"info:65536", takeOut, "info:65536", "device:65536",
                                      "device:65536", "info:65536"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(documentOf(run.steps[0]).size(), 2u);
    // The information document keeps the devices of its first discovery...
    EXPECT_EQ(documentOf(run.steps[2]).size(), 2u);
    // ...the summary discovers on every call and sees the GPU gone.
    EXPECT_EQ(bdfsOf(documentOf(run.steps[3])), (std::vector<std::string>{"0000:03:00.0"}));
    EXPECT_EQ(bdfsOf(documentOf(run.steps[4])), (std::vector<std::string>{"0000:03:00.0"}));
    // and the information document then works on the summary's fresh list.
    EXPECT_EQ(bdfsOf(documentOf(run.steps[5])), (std::vector<std::string>{"0000:03:00.0"}));
    // One for the first information call and one for each of the two summaries; the other two
    // information calls add none.
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "lspci -Dn"), 3);
}

// The static section is gathered once per discovered device: its PCIe link item runs
// lspci -vv, which the dynamic section never does. A changed link shows only after
// idev_get_device has rediscovered the devices.
TEST(LibraryOnMachine, StaticSectionIsGatheredOncePerDiscovery) {
    MachineDesc desc = machineWithGpus({{"0000:03:00.0", "a300"}});
    desc.gpus[0].link = {"16GT/s", 16, "16GT/s", 16, true, ""};
    Machine machine(desc);
    sim::GpuDesc slower = desc.gpus[0];
    // Only the link's status is lowered; the other pair stays at 16GT/s and 16 lanes. The expected
    // "PCIe Gen3 x4" therefore shows that the item follows the status, 8GT/s being Gen3.
    slower.link.staSpeed = "8GT/s";
    slower.link.staWidth = 4;
    sim::writeTextFile(machine.root() + "/verbose.slower", sim::lspciVerbose(slower, 0));
    const std::string slowDown =
        "sh:cp " + machine.root() + "/verbose.slower " + machine.dataDir() + "/lspci/verbose.0";

    // The copy comes right after the first mark, so the slower link is already on disk when the
    // second information call runs. Marks and the copy count as steps, which puts the three
    // information documents at 0, 3 and 7.
    ProbeRun run = runProbe(machine, {"info:65536", "mark:second", slowDown, "info:65536",
                                      "mark:summary", "device:65536", "mark:third", "info:65536"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Json first = documentOf(run.steps[0]);
    Json second = documentOf(run.steps[3]);
    Json third = documentOf(run.steps[7]);
    EXPECT_EQ(first[0]["static"]["GPU_BUS_INTERFACE_TYPE"], "PCIe Gen4 x16");
    // The entire section is compared, so no static item may be read afresh, not just the link.
    EXPECT_EQ(second[0]["static"], first[0]["static"]);
    EXPECT_EQ(third[0]["static"]["GPU_BUS_INTERFACE_TYPE"], "PCIe Gen3 x4");

    const std::string verbose = "lspci -vv -d 7e3a:";
    // First one listing for the region query and the static link item; then all from the
    // cache; then the summary's rediscovery (its region query) and, in the next call, the
    // static section gathered again.
    EXPECT_EQ(run.countBetween(verbose, "", "second"), 1u);
    // No verbose listing was run here, which is why the second document could not have seen the
    // slower link.
    EXPECT_EQ(run.countBetween(verbose, "second", "summary"), 0u);
    EXPECT_EQ(run.countBetween(verbose, "summary", "third"), 1u);
    EXPECT_EQ(run.countBetween(verbose, "third", ""), 1u);
}

TEST(LibraryOnMachine, DocumentsComeBackWithoutDevMemOrItsWriteRight) {
    // Absent leaves no device to open, and ReadOnly one that cannot be written. Neither may turn
    // into an error code: both calls must still return 0 with every GPU listed. Which values are
    // then missing is not checked here.
    for (sim::MemAccess access : {sim::MemAccess::Absent, sim::MemAccess::ReadOnly}) {
        Machine machine(sim::defaultMachineDesc());
        sim::SandboxOptions options;
        options.mem = access;
        ProbeRun run = runProbe(machine, {"info:65536", "device:65536"}, options);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        expectCopied(run.steps[0]);
        expectCopied(run.steps[1]);
        EXPECT_EQ(documentOf(run.steps[0]).size(), 2u);
    }
}

TEST(LibraryOnMachine, ReloadingTheLibraryStartsAfresh) {
    Machine machine(sim::defaultMachineDesc());
    ProbeRun run = runProbe(machine, {"vendor", "reload", "version", "vendor", "info:65536"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.steps[0].at("text"), "qorv");
    EXPECT_EQ(run.steps[2].at("text"), "1.0.2");
    EXPECT_EQ(run.steps[3].at("text"), "qorv");
    expectCopied(run.steps[4]);
    // One discovery by the vendor call before the reload and one by the vendor call after it. The
    // version call between them discovers nothing, and the information call uses the second list,
    // so no list outlives the reload and none is built twice.
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "lspci -Dn"), 2);
}

}  // namespace
}  // namespace rudovad::test
