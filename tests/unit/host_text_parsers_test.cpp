// The host's parsers of outside text, over the text alone: lspci output and the driver's files.
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/cores.h"
#include "host/dynamic_info.h"
#include "host/memory_usage.h"
#include "host/pci_discovery.h"
#include "host/pcie_link.h"
#include "host/vpus.h"

namespace rudovad {
namespace {

// The second line shares the card's bus and device numbers but has function 1, class 0403 and
// another device ID. The pair of lines must give one record, for function 0.
TEST(HostPciListing, OtherFunctionsOfTheCardAreSkipped) {
    std::vector<PciFunction> records;
    parsePciListing("0000:03:00.0 0300: 7e3a:a300 (rev 01)\n0000:03:00.1 0403: 7e3a:a301\n",
                    records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].bdf, "0000:03:00.0");
    EXPECT_EQ(records[0].modelIndex, 0u);
    EXPECT_EQ(records[0].deviceIndex, 0);
    // The listing carries no memory addresses, so both region addresses must still be 0 after this
    // parser. Region addresses come from separate text, which parseRegionAddresses reads.
    EXPECT_EQ(records[0].regionAddress[0], 0u);
    EXPECT_EQ(records[0].regionAddress[1], 0u);
}

// modelIndex depends on the device ID and not on the place in the listing: a200 gives 2 and a310
// gives 1. deviceIndex counts the accepted records from 0. The last line has no newline and must
// still be read.
TEST(HostPciListing, ModelsAndOrdinalsFollowTheListingOrder) {
    std::vector<PciFunction> records;
    parsePciListing(
        "0000:03:00.0 0302: 7e3a:a200\n"
        "0000:04:00.0 0300: 7e3a:b999\n"
        "0000:83:00.0 0300: 7e3a:a310 (rev 02)",
        records);
    // ASSERT ends the test here on a wrong count, so the checks below do not index past the end of
    // the vector.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].bdf, "0000:03:00.0");
    EXPECT_EQ(records[0].modelIndex, 2u);
    EXPECT_EQ(records[0].deviceIndex, 0);
    // The unknown device ID between them does not advance the count.
    EXPECT_EQ(records[1].bdf, "0000:83:00.0");
    EXPECT_EQ(records[1].modelIndex, 1u);
    EXPECT_EQ(records[1].deviceIndex, 1);
}

TEST(HostPciListing, LinesWithoutAWellFormedAddressGiveNoRecord) {
    std::vector<PciFunction> records;
    // In order: an address without its domain, a semicolon where the dot belongs, a device ID
    // alone, and an empty line. This parser wants the domain written out, whereas
    // splitVerboseListing takes 03:00.0 and files it under 0000:03:00.0.
    parsePciListing("03:00.0 0300: 7e3a:a300\n0000:03:00;0 0300: 7e3a:a300\na300\n\n", records);
    EXPECT_TRUE(records.empty());
}

// The first line for an address wins: the last line repeats 03:00.0 with a200, yet modelIndex
// stays 0, the value for a300. Repeats do not use up an ordinal either, so 83:00.0 gets 1. That
// last repeat is not next to its original, so comparing each line with the one before it would not
// be enough.
TEST(HostPciListing, AnAddressListedTwiceIsOneGpu) {
    std::vector<PciFunction> records;
    parsePciListing(
        "0000:03:00.0 0300: 7e3a:a300\n"
        "0000:03:00.0 0300: 7e3a:a300\n"
        "0000:83:00.0 0300: 7e3a:a210\n"
        "0000:03:00.0 0302: 7e3a:a200\n",
        records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].bdf, "0000:03:00.0");
    EXPECT_EQ(records[0].modelIndex, 0u);
    EXPECT_EQ(records[1].bdf, "0000:83:00.0");
    EXPECT_EQ(records[1].deviceIndex, 1);
}

// Forty thousand functions, a tenth of them named twice, in well under a second: the listing
// is read once, and each address is looked up among the earlier ones in constant time.
TEST(HostPciListing, AListingOfManyFunctionsIsReadInLinearTime) {
    std::string listing;
    for (int i = 0; i < 40000; ++i) {
        char line[64];
        // Each i ending in 9 repeats the address of i - 1, so 9 prints the address of 8. That
        // makes 4000 repeats and leaves 36000 distinct addresses.
        const int function = i % 10 == 9 ? i - 1 : i;
        // The number is cut into 5 bits of device, 8 bits of bus and the rest as domain, so
        // different numbers give different addresses. For example 39998 becomes 0004:e1:1e.0.
        std::snprintf(line, sizeof line, "%04x:%02x:%02x.%x 0300: 7e3a:a300\n", function >> 13,
                      (function >> 5) & 0xFF, function & 0x1F, 0);
        listing += line;
    }
    std::vector<PciFunction> records;
    // The clock starts after the text is built, so only the parsing is measured.
    const auto started = std::chrono::steady_clock::now();
    parsePciListing(listing, records);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(records.size(), 36000u);
    // The last line, i = 39999, repeats 39998, so the last record is the one made for 39998.
    // Ordinals start at 0, hence 35999.
    EXPECT_EQ(records.back().deviceIndex, 35999);
    EXPECT_LT(took, std::chrono::seconds(1));
}

// Blocks are keyed by the full address, with domain 0000 filled in when the line leaves it out,
// but their text is kept exactly as it came, including the closing blank line. Text ahead of the
// first address line belongs to no block.
TEST(HostVerboseListing, EachFunctionGetsItsOwnBlock) {
    const std::string first =
        "03:00.0 VGA compatible controller: Device 7e3a:a300 (rev 01)\n"
        "\tRegion 0: Memory at f0000000 (32-bit, non-prefetchable) [size=64M]\n"
        "\n";
    // No blank line before the next function: the address line alone begins a block.
    const std::string second =
        "0000:04:00.0 3D controller: Device 7e3a:a210\n"
        "\t\tLnkSta:\tSpeed 8GT/s, Width x4\n";
    const std::string third =
        "0001:83:00.0 3D controller: Device 7e3a:a310\n"
        "\tNUMA node: 1\n"
        "\n";
    ListingBlocks blocks;
    splitVerboseListing("lspci: warning before any block\n" + first + second + third, blocks);
    EXPECT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks["0000:03:00.0"], first);
    EXPECT_EQ(blocks["0000:04:00.0"], second);
    EXPECT_EQ(blocks["0001:83:00.0"], third);
}

// An address line needs the address in the first column, two-digit bus and device numbers, and
// white space or the line's end after it; lines that fail this stay in the block above. The
// repeated 03:00.0 ends the first block, and neither it nor its Region line is added to the stored
// text.
TEST(HostVerboseListing, OnlyAnAddressAtTheStartOfALineBeginsABlock) {
    ListingBlocks blocks;
    splitVerboseListing(
        "03:00.0 VGA compatible controller: Device 7e3a:a300\n"
        "\t04:00.0 indented, inside the block\n"
        "04:00.0x not an address of its own\n"
        "0000:04:0.0 short device number\n"
        "03:00.0 the same address again\n"
        "\tRegion 0: Memory at d0000000 (32-bit, non-prefetchable) [size=32M]\n"
        "05:00.0\n",
        blocks);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks["0000:03:00.0"],
              "03:00.0 VGA compatible controller: Device 7e3a:a300\n"
              "\t04:00.0 indented, inside the block\n"
              "04:00.0x not an address of its own\n"
              "0000:04:0.0 short device number\n");
    EXPECT_EQ(blocks["0000:05:00.0"], "05:00.0\n");
    // The lookup goes through count because operator[] on a standard map would insert the missing
    // key.
    EXPECT_EQ(blocks.count("0000:04:00.0"), 0u);
}

// Thousands of functions of a few kilobytes each, split in well under a second.
TEST(HostVerboseListing, AListingOfManyFunctionsIsSplitInLinearTime) {
    // Tabs cannot begin an address, so the whole body has to stay in the block of the line above
    // it.
    const std::string body(3000, '\t');
    std::string listing;
    for (int i = 0; i < 4000; ++i) {
        char line[64];
        // The low 8 bits of i are the bus and the rest is the domain, so all 4000 addresses
        // differ. The last, 3999, is 0x0f9f and prints as 000f:9f:00.0.
        std::snprintf(line, sizeof line, "%04x:%02x:00.0 3D controller\n", i >> 8, i & 0xFF);
        listing += line + body + "\n\n";
    }
    ListingBlocks blocks;
    const auto started = std::chrono::steady_clock::now();
    splitVerboseListing(listing, blocks);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(blocks.size(), 4000u);
    // The address line is 27 characters: 12 of address, a space, 13 of "3D controller" and a
    // newline. The final 2 are the newline after the body and the blank line, which also belong to
    // the block.
    EXPECT_EQ(blocks["000f:9f:00.0"].size(), 27 + body.size() + 2);
    EXPECT_LT(took, std::chrono::seconds(1));
}

// One table row: gpus and kept run in parallel, so kept[i] is the expected outcome for the GPU at
// gpus[i].
struct RegionCase {
    const char* what;
    std::vector<std::array<uint64_t, 4>> gpus;  // base 0, size 0, base 1, size 1 per GPU
    std::vector<bool> kept;
};

// A mebibyte.
constexpr uint64_t kM = uint64_t{1} << 20;

TEST(HostPciRegions, OnlyAlignedRegionsThatOverlapNoOtherAreKept) {
    // 64 * kM is 0x4000000, so a region at 0xf0000000 ends just before 0xf4000000, and one
    // starting there only touches it. 0xf0001000 is no multiple of that size and fails alignment.
    // In the spanning case 0x80000000 plus 1024 * kM reaches 0xc0000000 and covers both smaller
    // regions; those do not overlap each other, so comparing a region only with its nearest lower
    // neighbour would miss the one at 0xa0000000.
    const RegionCase cases[] = {
        {"apart and aligned",
         {{0xf0000000, 64 * kM, 0xd0000000, 32 * kM}, {0xf4000000, 64 * kM, 0xd2000000, 32 * kM}},
         {true, true}},
        {"a GPU's two regions the same",
         {{0xf0000000, 64 * kM, 0xf0000000, 64 * kM}, {0xf4000000, 64 * kM, 0xd2000000, 32 * kM}},
         {false, true}},
        {"first region not aligned to its size",
         {{0xf0001000, 64 * kM, 0xd0000000, 32 * kM}, {0xf8000000, 64 * kM, 0xd2000000, 32 * kM}},
         {false, true}},
        {"second GPU's first region inside the first GPU's",
         {{0xf0000000, 64 * kM, 0xd0000000, 32 * kM}, {0xf2000000, 32 * kM, 0xd2000000, 32 * kM}},
         {false, false}},
        {"a large region that spans two other GPUs' regions",
         {{0x80000000, 1024 * kM, 0xd0000000, 32 * kM},
          {0x90000000, 64 * kM, 0xd2000000, 32 * kM},
          {0xa0000000, 64 * kM, 0xd4000000, 32 * kM}},
         {false, false, false}},
        {"touching ends do not overlap",
         {{0xf0000000, 64 * kM, 0xf4000000, 64 * kM}, {0xf8000000, 64 * kM, 0xfc000000, 64 * kM}},
         {true, true}},
        {"a region of no size or at 0 is not weighed",
         {{0xf0000000, 64 * kM, 0xf0000000, 0}, {0, 64 * kM, 0xd2000000, 32 * kM}},
         {true, true}},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PciFunction> records(c.gpus.size());
        for (size_t i = 0; i < c.gpus.size(); ++i) {
            // The table lists base and size in turn, while a record holds the two bases in one
            // array and the two sizes in another.
            records[i].regionAddress = {c.gpus[i][0], c.gpus[i][2]};
            records[i].regionSize = {c.gpus[i][1], c.gpus[i][3]};
        }
        setAsideUnusableRegions(records);
        for (size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE("GPU " + std::to_string(i));
            // Region 0 decides here whether the GPU counts as kept. In each row that expects a
            // loss its base and size are not 0, so clearing them turns this false.
            const bool kept = records[i].regionSize[0] == c.gpus[i][1] &&
                              records[i].regionAddress[0] == c.gpus[i][0];
            EXPECT_EQ(kept, c.kept[i]);
            if (!c.kept[i]) {
                // A GPU loses both regions together, even when only one of them is at fault. In
                // the unaligned case the sound region at 0xd0000000 is cleared as well.
                EXPECT_EQ(records[i].regionAddress, (std::array<uint64_t, 2>{}));
                EXPECT_EQ(records[i].regionSize, (std::array<uint64_t, 2>{}));
            }
        }
    }
}

TEST(HostPciRegions, TwoLinesGiveTwoHexadecimalBases) {
    std::array<uint64_t, 2> addresses{};
    // The bases are hexadecimal without a 0x prefix, the first line fills element 0, and the last
    // line needs no newline.
    parseRegionAddresses("f0000000\nd0000000", addresses);
    EXPECT_EQ(addresses[0], 0xF0000000u);
    EXPECT_EQ(addresses[1], 0xD0000000u);
}

// Starting from 7 shows that the first line really writes 0: its first character, I, is not a
// hexadecimal digit. The second line stops at the space before the bracket and gives a base wider
// than 32 bits. The third line has no element to go to and is ignored.
TEST(HostPciRegions, ConversionStopsAtTheFirstOtherCharacter) {
    std::array<uint64_t, 2> addresses = {7, 7};
    parseRegionAddresses("I/O ports at e000\n38f0000000 (64-bit)\nffff\n", addresses);
    EXPECT_EQ(addresses[0], 0u);
    EXPECT_EQ(addresses[1], 0x38F0000000u);
}

// A missing line must not be taken for a base of 0. The 7 put in beforehand survives in element 1,
// so callers have to set the array up before the call.
TEST(HostPciRegions, AnAddressWithoutItsLineIsLeftAsItWas) {
    std::array<uint64_t, 2> addresses = {7, 7};
    parseRegionAddresses("fc000000\n", addresses);
    EXPECT_EQ(addresses[0], 0xFC000000u);
    EXPECT_EQ(addresses[1], 7u);
}

// Turns the success flag and the output string into one value to compare. On failure the content
// of link is disregarded, so the tests say nothing about it.
std::string linkOf(const std::string& listing) {
    std::string link;
    return parsePcieLink(listing, link) ? link : "<none>";
}

// The result describes the link as it runs, not what it could do: LnkCap offers 16GT/s, but LnkSta
// says 8GT/s, which is Gen3. Text between speed and width, such as the downgraded note, does not
// matter.
TEST(HostPcieLinkText, SpeedAndWidthOfTheLinkStatusLine) {
    EXPECT_EQ(linkOf("\t\tLnkCap:\tPort #0, Speed 16GT/s, Width x16\n"
                     "\t\tLnkSta:\tSpeed 8GT/s (downgraded), Width x16\n"
                     "\t\tLnkSta2: Current De-emphasis Level: -3.5dB\n"),
              "PCIe Gen3 x16");
    EXPECT_EQ(linkOf("\t\tLnkSta:\tSpeed 2.5GT/s, Width x1\n"), "PCIe Gen1 x1");
    EXPECT_EQ(linkOf("\t\tLnkSta:\tSpeed 16GT/s, Width x8\n"), "PCIe Gen4 x8");
    EXPECT_EQ(linkOf("\t\tLnkSta:\tSpeed 32GT/s, Width x4\n"), "PCIe Gen5 x4");
}

TEST(HostPcieLinkText, NoValueForUnknownSpeedsAndIncompleteLines) {
    // 64GT/s is well formed but has no generation assigned to it, so the whole line gives no value
    // even though its width is readable.
    EXPECT_EQ(linkOf("\t\tLnkSta:\tSpeed 64GT/s, Width x16\n"), "<none>");
    EXPECT_EQ(linkOf("\tCapabilities: <access denied>\n"), "<none>");
    EXPECT_EQ(linkOf("\t\tLnkSta2: Speed 8GT/s, Width x16\n"), "<none>");
    // A status line without its width ends the search, though a later line is complete.
    EXPECT_EQ(linkOf("\t\tLnkSta:\tSpeed 8GT/s\n\t\tLnkSta:\tSpeed 8GT/s, Width x16\n"), "<none>");
    // A later status line replaces the earlier one.
    EXPECT_EQ(linkOf("\t\tLnkSta:\tSpeed 8GT/s, Width x16\n\t\tLnkSta:\tSpeed 5GT/s, Width x2\n"),
              "PCIe Gen2 x2");
}

// Where the speed and width patterns Speed\s(\d+(\.\d+)?) and Width\sx(\d+) match: the leftmost
// place with one white space character after the label and a digit after that.
TEST(HostPcieLinkText, SpeedAndWidthAreTakenWhereThePatternsFirstMatch) {
    struct Case {
        std::string status;  // the text after "LnkSta:"
        const char* link;
    };
    // Speeds are matched as text, so 8.0 and 08 are not 8, and 2.5.5 yields 2.5. The width is
    // copied as written, so 016 stays 016. A label that fails to match does not end the search,
    // and speed and width are sought separately, so either may come first. The \xa0 literal is
    // split because a hexadecimal escape would otherwise swallow the 5 after it; that byte does
    // not count as white space.
    const Case cases[] = {
        {" Speed  8GT/s, Width x16", "<none>"},
        {" Speedx 5GT/s, Width x4", "<none>"},
        {" speed 5GT/s, Width x4", "<none>"},
        {" Speed", "<none>"},
        {" Speed ", "<none>"},
        {" Speedx 5 Speed 5GT/s, Width x4", "PCIe Gen2 x4"},
        {" Speed  8, Speed 16GT/s, Width x2", "PCIe Gen4 x2"},
        {" SpeedSpeed 5GT/s, Width x1", "PCIe Gen2 x1"},
        {" Speed\t2.5GT/s,\tWidth\tx1", "PCIe Gen1 x1"},
        {" Speed\v5GT/s,Width\fx8", "PCIe Gen2 x8"},
        {" Speed\r32GT/s Width\rx4\r", "PCIe Gen5 x4"},
        {" Speed\xa0"
         "5GT/s, Width x4",
         "<none>"},
        {" Speed 2.GT/s, Width x1", "<none>"},
        {" Speed 2.5.5GT/s, Width x1", "PCIe Gen1 x1"},
        {" Speed 8.0GT/s, Width x1", "<none>"},
        {" Speed 08GT/s, Width x16", "<none>"},
        {" Speed .5GT/s, Width x1", "<none>"},
        {" Speed 5GT/s, Width x", "<none>"},
        {" Speed 5GT/s, Width xx8", "<none>"},
        {" Speed 5GT/s, Width  x8", "<none>"},
        {" Speed 5GT/s, Width x 8, Width x16", "PCIe Gen2 x16"},
        {" Speed 5GT/s, Width x8, Width x4", "PCIe Gen2 x8"},
        {" Width x4, Speed 5GT/s", "PCIe Gen2 x4"},
        {" Speed 5GT/s, Width x016", "PCIe Gen2 x016"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(linkOf("\t\tLnkSta:" + c.status + "\n"), c.link) << c.status;
    }
}

// Carries the input to the thread and the results back. The thread writes parsed and link, and
// they may be read only after it has been joined.
struct LongLinkRun {
    std::string listing;
    bool parsed = false;
    std::string link;
};

// Has the signature pthread_create requires. The outcome goes back through the argument, so the
// return value is unused.
void* parseLongLink(void* argument) {
    LongLinkRun* run = static_cast<LongLinkRun*>(argument);
    run->parsed = parsePcieLink(run->listing, run->link);
    return nullptr;
}

// Runs parsePcieLink on a thread with a 128 KiB stack, as small as host threads may have.
LongLinkRun parseOnSmallStack(const std::string& listing) {
    // The thread works on this local object through a pointer, so the function must not return
    // before the join.
    LongLinkRun run;
    run.listing = listing;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The size has to be set before pthread_create, which reads it from the attributes. The call
    // can refuse a size, for instance one below the system's minimum, and the thread would then
    // run with the default stack and prove nothing.
    EXPECT_EQ(pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, parseLongLink, &run);
    // The attributes are needed only while the thread is being created; destroying them does not
    // affect a running thread.
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(created, 0);
    // After a failed creation the thread handle is not valid and must not be joined. The run then
    // comes back with parsed still false.
    if (created == 0) {
        pthread_join(thread, nullptr);
    }
    return run;
}

// A matcher that recursed once per digit would have about 13 bytes of a 128 KiB stack for each of
// the 10000 levels and would overflow it. The long run of digits is tried in the whole part of the
// speed, in its fraction and in the width.
TEST(HostPcieLinkText, TenThousandDigitsOnASmallStack) {
    const std::string digits(10000, '8');
    LongLinkRun speed = parseOnSmallStack("\t\tLnkSta:\tSpeed " + digits + "GT/s, Width x16\n");
    EXPECT_FALSE(speed.parsed);
    LongLinkRun fraction =
        parseOnSmallStack("\t\tLnkSta:\tSpeed 2." + digits + "GT/s, Width x16\n");
    EXPECT_FALSE(fraction.parsed);
    LongLinkRun width = parseOnSmallStack("\t\tLnkSta:\tSpeed 8GT/s, Width x" + digits + "\n");
    EXPECT_TRUE(width.parsed);
    // The width is returned digit for digit; turning it into an integer would overflow.
    EXPECT_EQ(width.link, "PCIe Gen3 x" + digits);
}

std::string dynamicValue(const std::string& text, const char* key) {
    std::string value;
    return findDynamicInfoValue(text, key, value) ? value : "<none>";
}

// A key line without a digit is passed over and the search goes on, so the second line supplies
// the date. Its inner spaces are removed and the text after the date is dropped, and the third
// line no longer counts. A line for another key gives nothing.
TEST(HostDynamicInfoText, FirstKeyLineWithADigitGivesTheValue) {
    EXPECT_EQ(dynamicValue("FirmwareReleaseTime: unknown\n"
                           "FirmwareReleaseTime:\t2024 - 03 - 18 UTC\n"
                           "FirmwareReleaseTime: 2025.01.01\n",
                           "FirmwareReleaseTime"),
              "2024-03-18");
    EXPECT_EQ(dynamicValue("DriverReleaseTime: 2024.04.02\n", "FirmwareReleaseTime"), "<none>");
    EXPECT_EQ(dynamicValue("", "DriverReleaseTime"), "<none>");
}

int32_t vramSum(const std::string& text) {
    return sumVramUsage(text);
}

TEST(HostVramUsageText, NumbersOfEveryUsageLineAreAdded) {
    // Text between the key and the colon, such as (kernel), is accepted. The 7 belongs to another
    // key and is left out: 100 + 250 = 350.
    EXPECT_EQ(vramSum("VramUsage(kernel): 100 MiB\nInstance: 7\nVramUsage(user): 250 MiB\n"), 350);
    // The fraction is cut off, so 12.5 counts as 12, and a usage line without a number adds
    // nothing.
    EXPECT_EQ(vramSum("VramUsage: 12.5 MiB\nVramUsage: none\n"), 12);
    EXPECT_EQ(vramSum("Instance: 0\n"), 0);
    // The sum stops at the largest int32_t instead of wrapping to a negative number.
    EXPECT_EQ(vramSum("VramUsage: 2147483647\nVramUsage: 1\n"), 2147483647);
}

// Builds one block of status text. The DM Utilisation line is there to show that its 4% is not
// taken for the GPU's use.
std::string statusBlock(const std::string& node, const std::string& use) {
    return "Device ID: 0:" + node + "\nFirmware Status: OK\nGPU Utilisation: " + use +
           "%\nDM Utilisation:  TA 4%\n\n";
}

std::vector<CoreStatus> coresOf(const std::string& text, uint32_t perDevice, uint32_t device) {
    std::vector<CoreStatus> cores;
    pickCoreBlocks(text, perDevice, device, cores);
    return cores;
}

TEST(HostCoreStatusText, EachDeviceGetsItsShareOfBlocks) {
    const std::string text = statusBlock("128", "10") + statusBlock("129", "20") +
                             statusBlock("130", "30") + statusBlock("131", "40");
    // With 2 blocks per device, device 1 starts at block 2 * 1 = 2, counted from 0, and so gets
    // nodes 130 and 131.
    std::vector<CoreStatus> cores = coresOf(text, 2, 1);
    ASSERT_EQ(cores.size(), 2u);
    EXPECT_EQ(cores[0].renderNode, "renderD130");
    EXPECT_EQ(cores[0].utilisation, "30");
    EXPECT_EQ(cores[1].renderNode, "renderD131");
    EXPECT_EQ(cores[1].utilisation, "40");
    // A share of 0 blocks gives no cores, and device 2 would start at block 4, just past the last
    // one.
    EXPECT_TRUE(coresOf(text, 0, 0).empty());
    EXPECT_TRUE(coresOf(text, 2, 2).empty());
    // Block numbers of the largest counts do not wrap onto device 0's blocks.
    EXPECT_TRUE(coresOf(text, 0xffffffffu, 0xffffffffu).empty());
}

// The second Device ID line begins a new block without a blank line before it. It has no node
// number after a colon, so the name stays at the bare renderD, and its use line without a number
// leaves 0. In the first block 5 stands and the later 9 is ignored.
TEST(HostCoreStatusText, FirstUseLineOfABlockCountsAndShortLinesKeepTheDefault) {
    std::vector<CoreStatus> cores = coresOf(
        "Device ID: 0:128\nGPU Utilisation: 5%\n"
        "GPU Utilisation: 9%\n"
        "Device ID: 1\nGPU Utilisation:\n",
        2, 0);
    ASSERT_EQ(cores.size(), 2u);
    EXPECT_EQ(cores[0].utilisation, "5");
    EXPECT_EQ(cores[1].renderNode, "renderD");
    EXPECT_EQ(cores[1].utilisation, "0");
}

std::string vpuLoad(const std::string& text) {
    return cutVpuLoad(text);
}

TEST(HostVpuStatusText, FirstLoadLineLessItsUnit) {
    EXPECT_EQ(vpuLoad("VPU ID: 0\nState: running\nVpuLoadUsage: 42%\nVpuFreq: 700MHz\n"), "42");
    EXPECT_EQ(vpuLoad("VpuLoadUsage: 7%\nVpuLoadUsage: 90%\n"), "7");
    EXPECT_EQ(vpuLoad("State: idle\n"), "0");
    // The first load line decides even when it is empty: the result is 0 and the 90 below is not
    // used. This differs from findDynamicInfoValue, which moves on to the next line with its key.
    EXPECT_EQ(vpuLoad("VpuLoadUsage:\nVpuLoadUsage: 90%\n"), "0");
}

}  // namespace
}  // namespace rudovad
