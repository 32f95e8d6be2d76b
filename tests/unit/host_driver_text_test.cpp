/*
 * Pins down how driver text is cut into lines and values: digit spans, numbers that saturate at a
 * limit, cuts at fixed columns, and line visitors that can stop early. Several helpers are checked
 * against a plainer way to the same result: firstNumberWithoutWhiteSpace against leadingDecimal
 * over the digit span, forEachLineHolding against a filter over forEachLineOf, and forEachLineOf
 * against std::getline. The last test lowers the descriptor limit of the whole process and has to
 * restore it before it ends.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/failed_reads.h"
#include "host/driver_text.h"

namespace rudovad {
namespace {

TEST(HostDriverText, DigitSpanDropsWhiteSpaceAndTextAroundTheDigits) {
    struct Case {
        const char* line;
        const char* expected;
    };
    // The span runs from the first digit to the last, and only white space is taken out of it.
    // "2024-03-18 10:42:07 UTC" therefore keeps its dashes and colons but joins date and time into
    // "2024-03-1810:42:07". A line without a digit gives an empty string.
    const Case cases[] = {
        {"FirmwareReleaseTime: 2024 . 03 . 18", "2024.03.18"},
        {"FirmwareReleaseTime:\t2024-03-18 10:42:07 UTC", "2024-03-1810:42:07"},
        {"VramUsage(user): 1324 MiB\r", "1324"},
        {"VramUsage: 12.5 MiB", "12.5"},
        {"DriverReleaseTime: 7", "7"},
        {"DriverReleaseTime: unknown", ""},
        {"", ""},
        {" \t\v\f\r ", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(digitSpanWithoutWhiteSpace(c.line), c.expected) << c.line;
    }
}

// The number of a line worked out in place is the leading number of its digit span.
TEST(HostDriverText, FirstNumberInPlaceIsTheDigitSpansLeadingNumber) {
    constexpr uint32_t kInt32Max = 2147483647u;
    // White space inside a number is skipped but a letter ends it: "x9 y8" has the digit span
    // "9y8" and so the number 9.
    const char* lines[] = {
        "VramUsage(user): 1324 MiB\r",
        "VramUsage: 12.5 MiB",
        "VramUsage: 1 3 2\t4 MiB",
        "VramUsage(kernel) 7",
        "VramUsage: none",
        "",
        " \t\v\f\r ",
        "VramUsage: 2147483648",
        "VramUsage: 99999999999999999999999 MiB",
        "x9 y8",
        "00042",
    };
    for (const char* line : lines) {
        EXPECT_EQ(firstNumberWithoutWhiteSpace(line, kInt32Max),
                  leadingDecimal(digitSpanWithoutWhiteSpace(line), kInt32Max))
            << line;
    }
    // The loop would also pass if both ways were wrong alike, so one value is spelled out: 1, 3, 2
    // and 4 join across blanks and the tab.
    EXPECT_EQ(firstNumberWithoutWhiteSpace("VramUsage: 1 3 2\t4 MiB", kInt32Max), 1324u);
}

TEST(HostDriverText, LeadingDecimalStopsAtTheFirstOtherCharacterAndSaturates) {
    constexpr uint32_t kInt32Max = 2147483647u;
    struct Case {
        const char* text;
        uint32_t limit;
        uint32_t expected;
    };
    // Text without a leading digit gives 0, so a caller cannot tell it from a real zero.
    // 4294967296 is one past the largest uint32_t and would wrap to 0 in 32-bit arithmetic.
    const Case cases[] = {
        {"1324", kInt32Max, 1324},
        {"12.5", kInt32Max, 12},
        {"", kInt32Max, 0},
        {"MiB", kInt32Max, 0},
        {"2147483647", kInt32Max, kInt32Max},
        // One past the limit, and far past 64 bits: both give the limit, never a wrapped value.
        {"2147483648", kInt32Max, kInt32Max},
        {"99999999999999999999999999", kInt32Max, kInt32Max},
        {"4294967296", 4294967295u, 4294967295u},
        {"00042", kInt32Max, 42},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(leadingDecimal(c.text, c.limit), c.expected) << c.text;
    }
}

TEST(HostDriverText, FixedCutsNeverReadPastTheLine) {
    struct Case {
        const char* line;
        size_t cut;
        bool cut_ok;
        const char* value;  // of cutValueAt when cut_ok
        const char* from;   // textFrom
    };
    // Index 17 is where the 3 of "37%" stands. cutValueAt takes the text from the cut on without
    // the line's last character, whatever that is: "37%" gives "37", and "128" gives "12". A line
    // that ends at or before the cut is refused, as "Device ID: 0:" is, being exactly 13
    // characters long.
    const Case cases[] = {
        {"GPU Utilisation: 37%", 17, true, "37", "37%"},
        {"GPU Utilisation: %", 17, true, "", "%"},
        {"GPU Utilisation:", 17, false, "", ""},
        {"GPU Util", 17, false, "", ""},
        {"Device ID: 0:128", 13, true, "12", "128"},
        {"Device ID: 0:", 13, false, "", ""},
        {"Device ID:", 13, false, "", ""},
    };
    for (const Case& c : cases) {
        std::string value = "default";
        EXPECT_EQ(cutValueAt(c.line, c.cut, value), c.cut_ok) << c.line;
        // A refused cut has to leave the caller's value as it was, so a default set beforehand
        // survives.
        EXPECT_EQ(value, c.cut_ok ? c.value : "default") << c.line;
        EXPECT_EQ(textFrom(c.line, c.cut), c.from) << c.line;
    }
}

// SetUp creates an empty file under a unique name for each test, so test processes running side by
// side don't share one.
class HostDriverTextFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkstemp puts the chosen name in place of the X characters.
        char pattern[] = "/tmp/rudovad-lines.XXXXXX";
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = pattern;
    }
    void TearDown() override { std::remove(path_.c_str()); }
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the test reads it.
    void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

    std::string path_;
};

TEST_F(HostDriverTextFile, HandsOverEveryLineWithoutItsNewline) {
    write("first\n\nthird without newline");
    std::vector<std::string> lines;
    ASSERT_TRUE(forEachLine(path_, [&](const std::string& line) {
        lines.push_back(line);
        return true;
    }));
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "", "third without newline"}));
}

TEST_F(HostDriverTextFile, StopsWhenTheVisitorSaysSo) {
    write("a\nb\nc\n");
    std::vector<std::string> lines;
    ASSERT_TRUE(forEachLine(path_, [&](const std::string& line) {
        lines.push_back(line);
        return line != "b";
    }));
    // The line on which the visitor returns false has already been handed over, so "b" is in the
    // list. Stopping early still returns true, unlike a missing file.
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
}

// The lines are the ones std::getline gives for the same text, the driver's parsers having
// been written against it.
TEST(HostDriverText, LinesAreSplitAsGetlineSplitsThem) {
    // A final newline ends the last line and starts no further one: "one\n" is one line, "\n\n"
    // two empty ones, and the empty text none. The explicit length 5 keeps the zero byte, at which
    // the string would otherwise end.
    const std::string texts[] = {"",
                                 "\n",
                                 "\n\n",
                                 "one",
                                 "one\n",
                                 "a\n\nb",
                                 "a\r\nb\r\n",
                                 std::string("x\0y\nz", 5),
                                 "trailing\n\n",
                                 " \t \n end"};
    for (const std::string& text : texts) {
        std::vector<std::string> expected;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) {
            expected.push_back(line);
        }
        std::vector<std::string> lines;
        forEachLineOf(text, [&](const std::string& line) {
            lines.push_back(line);
            return true;
        });
        EXPECT_EQ(lines, expected) << testing::PrintToString(text);
    }
}

// The lines holding a label are the lines of the whole split that hold it, in order.
TEST(HostDriverText, LinesHoldingALabelAreThoseOfTheWholeSplit) {
    // A line with the label twice is handed over once, and a label broken by a newline belongs to
    // no line.
    const std::string texts[] = {"",
                                 "VramUsage: 1",
                                 "VramUsage: 1\nother\nVramUsage(user): 2\n",
                                 "x VramUsage VramUsage y\nVramUsage",
                                 "\nVramUsage\n\n",
                                 "Vram\nUsage: 3\n",
                                 "VramUsag",
                                 "no label at all\n"};
    for (const std::string& text : texts) {
        std::vector<std::string> expected;
        forEachLineOf(text, [&](const std::string& line) {
            if (line.find("VramUsage") != std::string::npos) {
                expected.push_back(line);
            }
            return true;
        });
        std::vector<std::string> lines;
        forEachLineHolding(text, "VramUsage", [&](const std::string& line) {
            lines.push_back(line);
            return true;
        });
        EXPECT_EQ(lines, expected) << testing::PrintToString(text);
    }
    std::vector<std::string> first;
    forEachLineHolding("a: 1\na: 2\n", "a:", [&](const std::string& line) {
        first.push_back(line);
        return false;
    });
    EXPECT_EQ(first, std::vector<std::string>{"a: 1"});
}

TEST_F(HostDriverTextFile, MissingFileIsReportedAndVisitsNothing) {
    bool visited = false;
    EXPECT_FALSE(forEachLine(path_ + ".missing", [&](const std::string&) {
        visited = true;
        return true;
    }));
    EXPECT_FALSE(visited);
}

// A file that is not there is an answer; one that cannot be opened because no descriptor is
// left is a read that did not happen, and is read again once descriptors are free.
TEST(HostDriverText, OnlyAPassingOpenFailureCountsAsAFailedRead) {
    // Present on a Linux host with /proc mounted, so the failed read below comes from the limit
    // and not from the path.
    const std::string path = "/proc/self/status";
    std::string text;
    {
        const FailedReadWatch watch;
        EXPECT_FALSE(readDriverFile("/nonexistent/rudovad-driver-file", text));
        EXPECT_FALSE(watch.seen());
    }
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Every descriptor up to the limit is taken, so the next open fails with EMFILE.
    rlimit tight = saved;
    // Only the soft limit goes down; with the hard limit kept, raising it again needs no
    // privilege.
    tight.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> taken;
    // Each dup takes the lowest free number, so the loop fills every gap until it gets -1. It
    // needs descriptor 0 open, or the first dup would fail and nothing be taken.
    for (int fd = dup(0); fd >= 0; fd = dup(0)) {
        taken.push_back(fd);
    }
    const FailedReadWatch watch;
    // Both results are stored and checked only once the descriptors and the limit are back, so a
    // failing check is reported with descriptors available.
    const bool read = readDriverFile(path, text);
    const bool failed = watch.seen();
    for (int fd : taken) {
        close(fd);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(read);
    EXPECT_TRUE(failed);
    // A new watch does not see the failure that came before it.
    const FailedReadWatch later;
    EXPECT_TRUE(readDriverFile(path, text));
    EXPECT_FALSE(later.seen());
}

}  // namespace
}  // namespace rudovad
