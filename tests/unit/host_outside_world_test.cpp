// The host's readers of programs and driver files against an outside world answered in process
// (fake_outside_world.h): no changed PATH, no stand-in programs, no interceptor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/physical_memory.h"
#include "common/failed_reads.h"
#include "common/outside_world.h"
#include "common/result_codes.h"
#include "common/vendor_tables.h"
#include "fake_outside_world.h"
#include "host/command_runner.h"
#include "host/driver_text.h"
#include "host/package_queries.h"
#include "host/pci_discovery.h"
#include "host/read_once_scope.h"

namespace rudovad {
namespace {

using testing::FakeOutsideWorld;
using Argv = std::vector<std::string>;

// Both argument lists serve twice: as the key under which a canned answer is stored and as the
// expected entry in world.calls. A reader that words its command differently gets no answer and
// fails the test.
const Argv kListing = {"lspci", "-Dn"};
const Argv kVendorListing = {"lspci", "-vv", "-d", "7e3a:"};

// Gives each test its own world with no answers stored, so a test has to supply whatever the code
// under it is meant to find.
class HostOffAFakeWorld : public ::testing::Test {
  protected:
    FakeOutsideWorld world;
    // Must stay below world: members are built in order and destroyed in reverse, so the fake
    // exists before it is put in place and is taken out again before it dies.
    ScopedOutsideWorld scope{world};
};

TEST_F(HostOffAFakeWorld, DiscoveryFindsEachGpuWithItsRegions) {
    // Of the four functions listed, one has another vendor and one is the 0403 audio function of
    // the first board. That leaves two records, at 03:00.0 and 83:00.0.
    world.answerOutput(kListing,
                       "0000:00:02.0 0300: 8086:46a6 (rev 0c)\n"
                       "0000:03:00.0 0300: 7e3a:a300 (rev 01)\n"
                       "0000:03:00.1 0403: 7e3a:a301\n"
                       "0000:83:00.0 0302: 7e3a:a210\n");
    // This listing names functions without the 0000: domain that the first one prints, so the two
    // have to be matched across that difference. The audio block also has a Region 0, which must
    // not end up in a GPU's record.
    world.answerOutput(kVendorListing,
                       "03:00.0 VGA compatible controller: Device 7e3a:a300 (rev 01)\n"
                       "\tRegion 0: Memory at f0000000 (32-bit, non-prefetchable) [size=16M]\n"
                       "\tRegion 2: Memory at 38f0000000 (64-bit, prefetchable) [size=256M]\n"
                       "\n"
                       "03:00.1 Audio device: Device 7e3a:a301\n"
                       "\tRegion 0: Memory at f1000000 (32-bit, non-prefetchable) [size=16K]\n"
                       "\n"
                       "83:00.0 3D controller: Device 7e3a:a210\n"
                       "\tRegion 0: Memory at d0000000 (32-bit, non-prefetchable) [size=32M]\n"
                       "\tRegion 1: I/O ports at e000 [size=128]\n"
                       "\n");
    std::vector<PciFunction> records;
    ASSERT_TRUE(scanPciDevices(records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].bdf, "0000:03:00.0");
    EXPECT_EQ(records[0].modelIndex, 0u);
    EXPECT_EQ(records[0].regionAddress[0], 0xf0000000u);
    // The index is not the number lspci prints: Region 2 is the second memory region of this GPU
    // and lands in slot 1.
    EXPECT_EQ(records[0].regionAddress[1], 0x38f0000000u);
    EXPECT_EQ(records[0].regionSize[0], 16u << 20);
    EXPECT_EQ(records[0].regionSize[1], 256u << 20);
    EXPECT_EQ(records[1].bdf, "0000:83:00.0");
    // The model index is a row of the model table, where a300 is row 0 and a210 is row 3. It does
    // not follow the order of discovery, as deviceIndex does.
    EXPECT_EQ(records[1].modelIndex, 3u);
    EXPECT_EQ(records[1].deviceIndex, 1);
    EXPECT_EQ(records[1].regionAddress[0], 0xd0000000u);
    EXPECT_EQ(records[1].regionSize[0], 32u << 20);
    EXPECT_EQ(records[1].regionSize[1], 0u) << "an I/O region has no memory size";
    // Compares order as well as count: the plain listing comes first, and a single verbose run
    // serves both GPUs.
    EXPECT_EQ(world.calls, (std::vector<Argv>{kListing, kVendorListing}));
}

TEST_F(HostOffAFakeWorld, DiscoveryFindsNothingWhenLspciFailsOrListsNoGpu) {
    struct Case {
        const char* what;
        ProgramRun listing;
    };
    // The timed out and cut runs carry a line that would be a good GPU, so they yield nothing only
    // if the way the program ended counts before its text. The last case has the right vendor but
    // a device ID outside the model table.
    const Case cases[] = {
        {"not found", {ProgramEnd::NotFound, -1, ""}},
        {"timed out", {ProgramEnd::TimedOut, -1, "0000:03:00.0 0300: 7e3a:a300\n"}},
        {"cut at its cap", {ProgramEnd::OutputTooLarge, -1, "0000:03:00.0 0300: 7e3a:a300\n"}},
        {"no GPU listed", {ProgramEnd::Exited, 0, "0000:00:02.0 0300: 8086:46a6\n"}},
        {"unknown model", {ProgramEnd::Exited, 0, "0000:03:00.0 0300: 7e3a:b999\n"}},
    };
    for (const Case& c : cases) {
        world.answer(kListing, c.listing);
        std::vector<PciFunction> records;
        EXPECT_FALSE(scanPciDevices(records)) << c.what;
        EXPECT_TRUE(records.empty()) << c.what;
    }
}

TEST_F(HostOffAFakeWorld, AGpuWhoseVerboseListingFailsKeepsNoRegions) {
    world.answerOutput(kListing, "0000:03:00.0 0300: 7e3a:a310\n");
    // The text holds a complete Region 0 line although the run timed out. The zeros expected below
    // show that output from an unfinished run is not used, even where it looks whole.
    world.answer(kVendorListing,
                 {ProgramEnd::TimedOut, -1,
                  "03:00.0 VGA compatible controller: Device 7e3a:a310\n"
                  "\tRegion 0: Memory at f0000000 (32-bit, non-prefetchable) [size=16M]\n"});
    std::vector<PciFunction> records;
    // The scan still succeeds, because the GPU itself is known from the plain listing; the verbose
    // one only adds regions.
    ASSERT_TRUE(scanPciDevices(records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].modelIndex, 1u);
    // Tells a GPU whose listing failed from one that was listed without memory regions, as both
    // have zero addresses and sizes.
    EXPECT_FALSE(records[0].listingAnswered);
    EXPECT_EQ(records[0].regionAddress[0], 0u);
    EXPECT_EQ(records[0].regionSize[0], 0u);
}

// Within a call the listing runs once, and every reader of one that gave no answer, such as
// each GPU's link item, learns that its read did not happen.
TEST_F(HostOffAFakeWorld, EachReaderOfAFailedVendorListingSeesAFailedRead) {
    world.answer(kVendorListing, {ProgramEnd::SpawnFailed, -1, ""});
    ReadOnceScope call;
    for (int reader = 0; reader < 3; ++reader) {
        // A new watch for each reader sees only failures noted after it was made, so the first
        // reader's failure cannot pass for the later ones.
        const FailedReadWatch watch;
        // Even a failed listing comes back as something that can be dereferenced; its block for
        // any GPU is then empty.
        EXPECT_TRUE(listingBlockOf(*readVendorListing(), "0000:03:00.0").empty());
        EXPECT_TRUE(watch.seen()) << "reader " << reader;
    }
    EXPECT_EQ(world.calls.size(), 1u);
}

TEST_F(HostOffAFakeWorld, DriverPackageFromDpkgAndRpm) {
    // Only the two lines marked ii that name the driver count: the rc line is a removed package
    // whose configuration files remain. The first of the two supplies the value, with fields
    // counted from 1 as in awk, so 2 is the name and 3 the version.
    world.answerOutput({"dpkg", "-l"},
                       "ii  libc6:amd64      2.36-9      amd64  GNU C Library\n"
                       "rc  qorvgpu-old      1.0.0       amd64  Quorvane Vestral old driver\n"
                       "ii  qorvgpu-dkms     2.4.1-1     amd64  Quorvane Vestral GPU driver\n"
                       "ii  qorvgpu-tools    2.4.1-1     amd64  Quorvane Vestral tools\n");
    world.answerOutput({"rpm", "-qa"}, "glibc-2.36\nqorvgpu-2.4.1\nkmod-qorvgpu-2.4.1\n");
    char output[64];
    EXPECT_EQ(queryDpkgDriverField(vendorTable[0], 3, output, sizeof output), CommandResult::Ok);
    EXPECT_STREQ(output, "2.4.1-1");
    EXPECT_EQ(queryDpkgDriverField(vendorTable[0], 2, output, sizeof output), CommandResult::Ok);
    EXPECT_STREQ(output, "qorvgpu-dkms");
    EXPECT_EQ(queryRpmDriverPackages(vendorTable[0], output, sizeof output), CommandResult::Ok);
    // The line break between the packages stays, while the one at the end of the output is
    // dropped.
    EXPECT_STREQ(output, "qorvgpu-2.4.1\nkmod-qorvgpu-2.4.1");
    // Room for three characters and the terminating NUL: "2.4.1-1" is cut to "2.4", still a valid
    // string, and the result code reports the cut.
    char small[4];
    EXPECT_EQ(queryDpkgDriverField(vendorTable[0], 3, small, sizeof small),
              CommandResult::OutputCut);
    EXPECT_STREQ(small, "2.4");
}

// As in the shell pipeline: a missing program is empty input, which the last stage turns into
// an empty success; a program that could not be started fails the whole query.
TEST_F(HostOffAFakeWorld, DriverPackageQueriesWithoutTheirProgram) {
    // Starts non-empty so that the empty string expected next proves the query wrote to the
    // buffer.
    char output[64] = "x";
    EXPECT_EQ(queryDpkgDriverField(vendorTable[0], 3, output, sizeof output), CommandResult::Ok);
    EXPECT_STREQ(output, "");
    // The partial text has a line that would match, with "1" as its third field, yet the query
    // fails and leaves the buffer empty.
    world.answer({"dpkg", "-l"}, {ProgramEnd::TimedOut, -1, "ii qorvgpu 1 x Quorvane Vestral"});
    EXPECT_EQ(queryDpkgDriverField(vendorTable[0], 3, output, sizeof output),
              CommandResult::Failed);
    EXPECT_STREQ(output, "");
    world.answer({"rpm", "-qa"}, {ProgramEnd::SpawnFailed, -1, ""});
    EXPECT_EQ(queryRpmDriverPackages(vendorTable[0], output, sizeof output), CommandResult::Failed);
    EXPECT_STREQ(output, "");
}

// The per-call cache stands above the seam: within a scope the world is asked once per file
// and per shared call, a write reaches it and makes the next read ask again.
TEST_F(HostOffAFakeWorld, ReadOnceScopeAsksTheWorldOnce) {
    const std::string path = "/sys/module/qorvgpu/parameters/gpu_core_num";
    world.holdFile(path, "4\n");
    world.answerOutput(kVendorListing, "03:00.0 VGA compatible controller: Device 7e3a:a300\n");
    {
        ReadOnceScope call;
        std::string text;
        EXPECT_TRUE(readDriverFile(path, text));
        EXPECT_TRUE(readDriverFile(path, text));
        EXPECT_EQ(text, "4\n");
        // Compares the handles, not the texts: both calls return the same listing object.
        EXPECT_EQ(readVendorListing(), readVendorListing()) << "one listing shared in the call";
        EXPECT_EQ(listingBlockOf(*readVendorListing(), "0000:03:00.0"),
                  "03:00.0 VGA compatible controller: Device 7e3a:a300\n");
        // The write has to drop the text held for this path, otherwise the next read would still
        // give "4\n".
        EXPECT_TRUE(writeDriverFile(path, "8\n"));
        EXPECT_TRUE(readDriverFile(path, text));
        EXPECT_EQ(text, "8\n");
    }
    // Four reads were made in the scope but two reached the world: the first one, and the one
    // after the write.
    EXPECT_EQ(world.reads, (std::vector<std::string>{path, path}));
    EXPECT_EQ(world.writes, std::vector<std::string>{path});
    EXPECT_EQ(world.calls.size(), 1u);
    std::string text;
    EXPECT_FALSE(readDriverFile("/sys/no/such/file", text));
    // Outside a scope nothing is cached, and a read that finds no file still counts as a read of
    // the world.
    EXPECT_EQ(world.reads.size(), 3u);
}

TEST_F(HostOffAFakeWorld, PhysicalMemoryIsMappedThroughTheWorld) {
    // The world holds no physical memory, so the mapping fails and the single-word reader returns
    // 0. The array reader below has no return value to show this, and its caller sees the old
    // contents.
    EXPECT_EQ(readPhys32(0x1000), 0u);
    uint32_t words[2] = {7, 7};
    readPhysArray32(0x1000, words, 2);
    EXPECT_EQ(words[0], 7u) << "a failed mapping leaves the destination untouched";
    // One attempt for each of the two calls: a failed mapping is not remembered.
    EXPECT_EQ(world.mappings, 2u);
}

TEST(OutsideWorldScope, ScopesNestAndRestoreTheWorldTheyFound) {
    OutsideWorld* const real = &realOutsideWorld();
    EXPECT_EQ(&outsideWorld(), real);
    FakeOutsideWorld outer;
    FakeOutsideWorld inner;
    {
        ScopedOutsideWorld outerScope(outer);
        EXPECT_EQ(&outsideWorld(), &outer);
        {
            ScopedOutsideWorld innerScope(inner);
            EXPECT_EQ(&outsideWorld(), &inner);
            // Run while both scopes are alive, to show that only the innermost world is asked; the
            // call counts at the end check this.
            runProgram({{"lspci", "-Dn"}});
        }
        EXPECT_EQ(&outsideWorld(), &outer);
    }
    EXPECT_EQ(&outsideWorld(), real);
    EXPECT_EQ(inner.calls.size(), 1u);
    EXPECT_TRUE(outer.calls.empty());
}

}  // namespace
}  // namespace rudovad
