/*
 * Runs the steps from finding the library to fetching its documents against fakes and temporary
 * files, with no GPU needed. The fetch tests share one global fake: resetFake sets it up,
 * fetchDocument calls it through a plain function pointer, and the recorded buffer lengths then
 * show how often and how large it was asked. The fake must be reset before each fetch, or lengths
 * and forced results from the previous one would carry over. The path and access tests use folders
 * named after the process id, which they remove at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "access_check.h"
#include "document_fetch.h"
#include "library_loader.h"

namespace rudovad::query {
namespace {

// A stand-in for a document function of the library, with its result-code contract.
struct FakeDocument {
    std::string text;
    std::optional<int> forcedResult;  // returned instead of following the contract
    // Fills the whole buffer with letters and still reports success, so the reader finds no
    // terminator.
    bool leaveUnterminated = false;
    // One entry for each call, which makes retries and buffer growth visible.
    std::vector<unsigned int> lengthsSeen;
};

// Global because the library's function type has no argument through which a test could pass its
// state.
FakeDocument fake;

int fakeDocumentFunction(char* buf, unsigned int len) {
    fake.lengthsSeen.push_back(len);
    // Writes all len bytes, so a caller that claims more room than it has is exposed here even
    // when the text is short.
    std::memset(buf, 0, len);
    if (fake.leaveUnterminated) {
        std::memset(buf, 'a', len);
        return 0;
    }
    if (fake.forcedResult) {
        return *fake.forcedResult;
    }
    // The terminator needs a byte too, so a text of exactly len bytes does not fit. Result 2 asks
    // for a larger buffer.
    if (len <= fake.text.size()) {
        return 2;
    }
    std::memcpy(buf, fake.text.c_str(), fake.text.size() + 1);
    return 0;
}

void resetFake(std::string text) {
    fake = FakeDocument{};
    fake.text = std::move(text);
}

TEST(QueryFetch, GrowsTheBufferUntilTheDocumentFits) {
    struct Case {
        size_t documentSize;
        std::vector<unsigned int> lengths;
    };
    const unsigned int first = kFirstBufferSize;
    // The lengths double with each retry. The last row expects exactly three calls, which holds
    // only while 2 * first is at most 200000 and 4 * first is above it, so kFirstBufferSize must
    // stay between 50001 and 100000 for this table.
    const Case cases[] = {
        {10, {first}},
        {first - 1, {first}},
        {first, {first, 2 * first}},  // the terminator needs one byte more
        {200000, {first, 2 * first, 4 * first}},
    };
    for (const Case& c : cases) {
        resetFake(std::string(c.documentSize, 'd'));
        const FetchResult result = fetchDocument(fakeDocumentFunction);
        EXPECT_EQ(result.status, FetchStatus::Done) << c.documentSize;
        EXPECT_EQ(result.text, fake.text) << c.documentSize;
        EXPECT_EQ(fake.lengthsSeen, c.lengths) << c.documentSize;
    }
}

TEST(QueryFetch, StopsAtTheCap) {
    resetFake(std::string(100, 'd'));
    // Starts at 16 with a cap of 64. The cap itself is still tried, and as 100 bytes don't fit
    // there either, the fetch gives up with the last result code and no partial text.
    const FetchResult result = fetchDocument(fakeDocumentFunction, 16, 64);
    EXPECT_EQ(result.status, FetchStatus::TooLarge);
    EXPECT_EQ(result.lastCode, 2);
    EXPECT_EQ(fake.lengthsSeen, (std::vector<unsigned int>{16, 32, 64}));
    EXPECT_TRUE(result.text.empty());
}

TEST(QueryFetch, ReportsNoGpuAndUnexpectedResults) {
    struct Case {
        int code;
        FetchStatus status;
    };
    // Only result 2 leads to a retry. Result 1 means there is no GPU, and other codes, negative
    // ones included, are unexpected; all of them end the fetch after one call.
    const Case cases[] = {
        {1, FetchStatus::NoGpu}, {7, FetchStatus::Unexpected}, {-5, FetchStatus::Unexpected}};
    for (const Case& c : cases) {
        resetFake("[]");
        fake.forcedResult = c.code;
        const FetchResult result = fetchDocument(fakeDocumentFunction);
        EXPECT_EQ(result.status, c.status) << c.code;
        EXPECT_EQ(fake.lengthsSeen.size(), 1u) << "no retry after result " << c.code;
    }
}

TEST(QueryFetch, UnterminatedTextStaysInsideTheBuffer) {
    resetFake("");
    fake.leaveUnterminated = true;
    // With no terminator in the buffer, the text must end at the buffer's 32 bytes and not run on
    // into the memory behind it.
    const FetchResult result = fetchDocument(fakeDocumentFunction, 32, 64);
    EXPECT_EQ(result.status, FetchStatus::Done);
    EXPECT_EQ(result.text, std::string(32, 'a'));
}

TEST(QueryLibraryPath, CandidatesBesideTheProgramThenTheSoname) {
    const std::vector<std::string> candidates = defaultLibraryCandidates("/opt/r/bin");
    ASSERT_GE(candidates.size(), 2u);
    // The lib folder next to the program's own folder comes first. The bare soname comes last and
    // leaves the search to the dynamic loader; it is the only candidate when the program's folder
    // is unknown.
    EXPECT_EQ(candidates.front(), "/opt/r/lib/librudovad.so.1");
    EXPECT_EQ(candidates.back(), "librudovad.so.1");
    EXPECT_EQ(defaultLibraryCandidates(""), std::vector<std::string>{"librudovad.so.1"});
}

TEST(QueryLibraryPath, ChoosesTheFirstExistingFile) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("rudovad-query-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "lib");
    const std::string present = (dir / "lib" / "librudovad.so.1").string();
    // One letter is enough, because choosing checks only that a regular file exists, not that it
    // can be loaded.
    std::ofstream(present) << "x";
    const std::string absent = (dir / "nope" / "librudovad.so.1").string();

    EXPECT_EQ(chooseDefaultLibrary({absent, present, "librudovad.so.1"}), present);
    EXPECT_EQ(chooseDefaultLibrary({absent, "librudovad.so.1"}), "librudovad.so.1");
    // A directory of that name is not a library.
    EXPECT_EQ(chooseDefaultLibrary({(dir / "lib").string()}), "librudovad.so.1");
    std::filesystem::remove_all(dir);
}

TEST(QueryLibraryPath, LoadFailuresNameThePath) {
    struct Case {
        std::string path;
        std::string expected;
    };
    // The first library can't be opened at all; the second, the C maths library, opens but lacks
    // the expected symbol. Only the start of each message is compared, since the rest is the
    // loader's own wording.
    const Case cases[] = {
        {"/nonexistent/librudovad.so.1", "cannot load /nonexistent/librudovad.so.1: "},
        {"libm.so.6", "libm.so.6 lacks the symbol idev_protocol_version: "},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(loadLibrary(c.path, error).has_value()) << c.path;
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
    }
}

TEST(QueryAccessCheck, WarnsPerMissingRight) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("rudovad-access-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string memFile = (dir / "mem").string();
    std::ofstream(memFile) << "m";
    const std::string missing = (dir / "missing").string();

    EXPECT_TRUE(missingRightsWarnings(memFile, dir.string()).empty());

    // The two rights are checked separately, and each warning says which readings suffer, so one
    // missing right must give one warning.
    const auto noMem = missingRightsWarnings(missing, dir.string());
    ASSERT_EQ(noMem.size(), 1u);
    EXPECT_NE(noMem[0].find(missing), std::string::npos);
    EXPECT_NE(noMem[0].find("board items"), std::string::npos);

    const auto noDebugfs = missingRightsWarnings(memFile, missing);
    ASSERT_EQ(noDebugfs.size(), 1u);
    EXPECT_NE(noDebugfs[0].find("core and VPU utilisation"), std::string::npos);

    // A plain file is not a readable debugfs directory.
    EXPECT_EQ(missingRightsWarnings(memFile, memFile).size(), 1u);
    EXPECT_EQ(missingRightsWarnings(missing, missing).size(), 2u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rudovad::query
