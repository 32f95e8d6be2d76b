// GPU_BUS_INTERFACE_TYPE from the link status line of lspci -vv.
#include <string>
#include <vector>

#include "host_support.h"

namespace rudovad::test {
namespace {

// Checks how the link status text of a verbose lspci listing becomes a string such as PCIe Gen3
// x8. A table of cases turns into one simulated machine with a GPU per case, and the item of GPU i
// must equal the expectation of case i. Two tests describe links by speed and width or by one raw
// status line and go through expectLinks; another supplies each GPU's whole listing to see which
// lines count. The last test keeps its ProbeRun, because it also counts the lspci calls in the
// command log.
struct LinkCase {
    const char* what;
    sim::PcieLink link;
    const char* expected;
};

sim::PcieLink trained(const char* speed, unsigned width) {
    sim::PcieLink link;
    link.staSpeed = speed;
    link.staWidth = width;
    return link;
}

sim::PcieLink rawStatus(const char* line) {
    sim::PcieLink link;
    link.rawLinkStatusLine = line;
    return link;
}

// One GPU per case in one machine, so a single document shows them all.
void expectLinks(const std::vector<LinkCase>& cases) {
    // Every GPU gets the same device ID, so that the link is all that differs between the cases.
    sim::MachineDesc desc = machineOfModels(std::vector<std::string>(cases.size(), "a300"));
    for (size_t i = 0; i < cases.size(); ++i) {
        desc.gpus[i].link = cases[i].link;
    }
    Json info = infoDocument(desc);
    // A failed ASSERT leaves only this helper, not the calling test. It stands before the loop
    // because staticItem throws for a device index past the end of the document.
    ASSERT_EQ(info.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(staticItem(info, i, "GPU_BUS_INTERFACE_TYPE"), cases[i].expected)
            << cases[i].what;
    }
}

TEST(HostPcieLink, EveryGenerationAndWidth) {
    sim::PcieLink noLines;
    noLines.hasLinkLines = false;
    // An unknown speed empties the whole item: 64GT/s with a usable width of 16 gives no partial
    // text such as x16 alone.
    expectLinks({
        {"2.5 GT/s", trained("2.5GT/s", 1), "PCIe Gen1 x1"},
        {"5 GT/s", trained("5GT/s", 4), "PCIe Gen2 x4"},
        {"8 GT/s", trained("8GT/s", 8), "PCIe Gen3 x8"},
        {"16 GT/s", trained("16GT/s", 16), "PCIe Gen4 x16"},
        {"32 GT/s", trained("32GT/s", 16), "PCIe Gen5 x16"},
        {"32 GT/s, two lanes", trained("32GT/s", 2), "PCIe Gen5 x2"},
        {"speed not in the table", trained("64GT/s", 16), ""},
        {"no link lines", noLines, ""},
    });
}

TEST(HostPcieLink, LinkStatusLineShapes) {
    // The speed is matched as text, not as a number: 8.0GT/s does not count as 8GT/s, and a second
    // space before the speed also spoils the match. Bracketed words after speed or width change
    // nothing.
    expectLinks({
        {"newer lspci", rawStatus("LnkSta:\tSpeed 16GT/s (ok), Width x16 (ok)"), "PCIe Gen4 x16"},
        {"downgraded", rawStatus("LnkSta:\tSpeed 2.5GT/s (downgraded), Width x2 (downgraded)"),
         "PCIe Gen1 x2"},
        {"no width", rawStatus("LnkSta:\tSpeed 8GT/s"), ""},
        {"width without digits", rawStatus("LnkSta:\tSpeed 8GT/s, Width x"), ""},
        {"no speed", rawStatus("LnkSta:\tSpeed unknown, Width x8"), ""},
        {"two spaces before the speed", rawStatus("LnkSta:\tSpeed  8GT/s, Width x8"), ""},
        {"speed with a fraction not in the table", rawStatus("LnkSta:\tSpeed 8.0GT/s, Width x8"),
         ""},
    });
}

// The verbose listing as a whole: the last LnkSta line counts, LnkSta2 lines do not, and a
// LnkSta line without its width ends the search.
TEST(HostPcieLink, WhichLinesCount) {
    struct Case {
        const char* what;
        const char* listing;
        const char* expected;
    };
    // In the missing-width case the second line alone would give PCIe Gen4 x16, so the empty
    // result proves that the search did not go on to it.
    const Case cases[] = {
        {"later LnkSta line replaces the earlier",
         "\t\tLnkSta:\tSpeed 2.5GT/s, Width x1\n\t\tLnkSta:\tSpeed 8GT/s, Width x4\n",
         "PCIe Gen3 x4"},
        {"LnkSta2 is ignored",
         "\t\tLnkSta:\tSpeed 16GT/s, Width x8\n"
         "\t\tLnkSta2: Current De-emphasis Level: -3.5dB, Speed 2.5GT/s, Width x1\n",
         "PCIe Gen4 x8"},
        {"only LnkSta2", "\t\tLnkSta2: Speed 8GT/s, Width x4\n", ""},
        {"missing width stops the search",
         "\t\tLnkSta:\tSpeed 8GT/s\n\t\tLnkSta:\tSpeed 16GT/s, Width x16\n", ""},
        {"no LnkSta line", "\tCapabilities: <access denied>\n", ""},
    };
    const size_t count = sizeof cases / sizeof cases[0];
    sim::MachineDesc desc = machineOfModels(std::vector<std::string>(count, "a300"));
    for (size_t i = 0; i < count; ++i) {
        // The header line needs a two-digit bus number, 01 for case 0 up to 05 for case 4. The
        // fixed leading 0 holds for at most nine cases; a tenth would give 010.
        desc.gpus[i].rawVerbose = std::string("0") + std::to_string(i + 1) +
                                  ":00.0 VGA compatible controller: Device 7e3a:a300\n" +
                                  cases[i].listing;
    }
    Json info = infoDocument(desc);
    ASSERT_EQ(info.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(staticItem(info, i, "GPU_BUS_INTERFACE_TYPE"), cases[i].expected)
            << cases[i].what;
    }
}

TEST(HostPcieLink, BothLinksComeFromOneVerboseListing) {
    sim::MachineDesc desc = machineOfModels({"a300", "a210"});
    // Speed and width both differ between the two GPUs, so links given to the wrong device would
    // show.
    desc.gpus[0].link = trained("8GT/s", 8);
    desc.gpus[1].link = trained("16GT/s", 4);
    sim::Machine machine(desc);
    ProbeRun run;
    std::vector<Json> documents = documentsOf(machine, {kLargeBuffer}, &run);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(staticItem(documents[0], 0, "GPU_BUS_INTERFACE_TYPE"), "PCIe Gen3 x8");
    EXPECT_EQ(staticItem(documents[0], 1, "GPU_BUS_INTERFACE_TYPE"), "PCIe Gen4 x4");
    // Once in the call: the listing that gave discovery the memory regions gives both links too.
    EXPECT_EQ(run.countBetween("lspci -vv"), 1u);
    EXPECT_EQ(run.countBetween("lspci -vv -d 7e3a:"), 1u);
}

}  // namespace
}  // namespace rudovad::test
