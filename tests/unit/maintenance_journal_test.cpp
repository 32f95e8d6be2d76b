// The journal of an unfinished destructive operation: its text form and its durable file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "maintenance/journal.h"

namespace rudovad::maintenance {
namespace {

// Holds the values that are hardest on the text form: a path with a space, a percent sign, a
// newline, a byte that is not UTF-8 and an equals sign, and a checksum at the 32-bit limit.
JournalRecord sampleRecord() {
    JournalRecord record;
    record.bdf = "0000:03:00.0";
    record.region = firmware::BoardRegion::McuFirmware;
    record.operation = JournalOperation::Erase;
    // A path may hold any byte but zero.
    record.backupPath = std::string("/var/lib/rudovad/back up%\n\xff=end.bin");
    record.backupLength = 0x60000;
    record.backupCrc = 0x12345678u;
    record.dataLength = 0x60000;
    record.dataCrc = 0xFFFFFFFFu;
    return record;
}

// Compares field by field so that a failure names the field. A field added to JournalRecord must
// be added here as well, or losing it in the text form would go unnoticed.
void expectSame(const JournalRecord& a, const JournalRecord& b) {
    EXPECT_EQ(a.bdf, b.bdf);
    EXPECT_EQ(a.region, b.region);
    EXPECT_EQ(a.operation, b.operation);
    EXPECT_EQ(a.backupPath, b.backupPath);
    EXPECT_EQ(a.backupLength, b.backupLength);
    EXPECT_EQ(a.backupCrc, b.backupCrc);
    EXPECT_EQ(a.dataLength, b.dataLength);
    EXPECT_EQ(a.dataCrc, b.dataCrc);
}

TEST(Journal, TextRoundTripsAndStaysOneLinePerField) {
    const JournalRecord record = sampleRecord();
    const std::string text = encodeJournal(record);
    // The exact text is fixed because a journal may be read by a later run than the one that wrote
    // it. Numbers are decimal (0x60000 is 393216). The percent sign, the newline and the byte 0xFF
    // are escaped as %25, %0A and %FF, while the space and the equals sign stay, so a value may
    // itself contain "=".
    EXPECT_EQ(text,
              "rudovad flash journal 1\nbdf=0000:03:00.0\nregion=2\noperation=erase\n"
              "backup=/var/lib/rudovad/back up%25%0A%FF=end.bin\nbackup_length=393216\n"
              "backup_crc32=305419896\nlength=393216\n"
              "crc32=4294967295\nend\n");
    JournalRecord back;
    ASSERT_TRUE(decodeJournal(text, back));
    expectSame(back, record);
}

TEST(Journal, OnlyAWholeRecordDecodes) {
    const std::string text = encodeJournal(sampleRecord());
    // If the text to replace is absent, find returns npos and replace throws, so a case that no
    // longer matches the format fails instead of testing an unchanged record.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string changed = text;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    // The cut at 40 falls just before the newline of the bdf line (24 bytes of heading and 16 of
    // the field), so a complete-looking line without its newline is refused too. Shortening "%25"
    // to "%2" leaves "%2%0A", where "2%" is no pair of hexadecimal digits.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"cut before the end line", text.substr(0, text.size() - 4)},
        {"cut inside a line", text.substr(0, 40)},
        {"another heading", replaced("journal 1", "journal 2")},
        {"a field missing", replaced("region=2\n", "")},
        {"the backup's checksum missing", replaced("backup_crc32=305419896\n", "")},
        {"a field twice", replaced("region=2\n", "region=2\nregion=3\n")},
        {"an unknown field", replaced("region=2\n", "region=2\ncolour=red\n")},
        {"text after the end", text + "x\n"},
        {"a number with a sign", replaced("region=2", "region=-2")},
        {"a region beyond the last", replaced("region=2", "region=7")},
        {"a number beyond 32 bits", replaced("crc32=4294967295", "crc32=4294967296")},
        {"an unknown operation", replaced("operation=erase", "operation=format")},
        {"a broken escape", replaced("%25", "%2")},
        {"a line without =", replaced("region=2", "region 2")},
    };
    for (const auto& c : cases) {
        JournalRecord record;
        EXPECT_FALSE(decodeJournal(c.text, record)) << c.what;
    }
}

TEST(Journal, PathNamesTheBoard) {
    // Colons become dashes and dots stay.
    EXPECT_EQ(journalPath("/var/lib/rudovad", "0000:03:00.0"),
              "/var/lib/rudovad/flash-0000-03-00.0.journal");
    // Nothing of a BDF can leave the directory.
    EXPECT_EQ(journalPath("/s", "../../etc/x"), "/s/flash-..-..-e-c--.journal");
}

class JournalFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name into it.
        char pattern[] = "/tmp/rudovad-journal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = journalPath(dir, "0000:03:00.0");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string dir;
    std::string path;
};

TEST_F(JournalFile, WrittenReadAndRemoved) {
    JournalRecord record;
    // A missing file has its own result, so "nothing unfinished" can be told from a journal that
    // exists but cannot be used.
    EXPECT_EQ(readJournal(path, record), BoardResult::NoJournal);
    ASSERT_EQ(writeJournal(path, sampleRecord()), BoardResult::Ok);
    ASSERT_EQ(readJournal(path, record), BoardResult::Ok);
    expectSame(record, sampleRecord());

    // A second record replaces the first whole; no temporary file stays behind.
    JournalRecord next = sampleRecord();
    next.operation = JournalOperation::Restore;
    ASSERT_EQ(writeJournal(path, next), BoardResult::Ok);
    ASSERT_EQ(readJournal(path, record), BoardResult::Ok);
    EXPECT_EQ(record.operation, JournalOperation::Restore);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);

    EXPECT_EQ(removeJournal(path), BoardResult::Ok);
    EXPECT_EQ(readJournal(path, record), BoardResult::NoJournal);
    // Removing a journal that is already gone succeeds, so a cleanup can be repeated.
    EXPECT_EQ(removeJournal(path), BoardResult::Ok);
}

TEST_F(JournalFile, DamagedOrUnwritable) {
    // The stream is a temporary and closes at the end of this statement, so the text is in the
    // file before it is read. It breaks off after the first field.
    std::ofstream(path) << "rudovad flash journal 1\nbdf=0000:03:00.0\n";
    JournalRecord record;
    EXPECT_EQ(readJournal(path, record), BoardResult::JournalDamaged);
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);  // a directory where the file would be
    EXPECT_EQ(readJournal(path, record), BoardResult::JournalDamaged);
    // The missing folder is reported and not created.
    EXPECT_EQ(writeJournal(dir + "/missing/x.journal", sampleRecord()),
              BoardResult::JournalNotStored);
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

// Nothing at the journal's path is followed or waited on: a FIFO would block a plain open until
// a writer came, a link could point at any file.
TEST_F(JournalFile, OnlyARegularFileIsRead) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    JournalRecord record;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(readJournal(path, record), BoardResult::JournalDamaged);
    // The limit catches a wait that ends late; an open that blocks for good would hang the test at
    // the read above.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    std::filesystem::remove(path);

    const std::string elsewhere = dir + "/elsewhere.journal";
    // The link's target is a valid journal, so the refusal below can come only from the link
    // itself.
    ASSERT_EQ(writeJournal(elsewhere, sampleRecord()), BoardResult::Ok);
    std::filesystem::create_symlink(elsewhere, path);
    EXPECT_EQ(readJournal(path, record), BoardResult::JournalDamaged);
}

// Two processes writing journals in one folder at once each use a temporary file of their own.
TEST_F(JournalFile, WritersAtOnceNeverShareATemporaryFile) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 50;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t child = fork();
        if (child == 0) {
            JournalRecord record = sampleRecord();
            // The writer's number marks its records, so the parent can check that the surviving
            // journal came from one of the four.
            record.dataLength = static_cast<uint32_t>(writer);
            int failures = 0;
            for (int round = 0; round < kRounds; ++round) {
                failures += writeJournal(path, record) == BoardResult::Ok ? 0 : 1;
            }
            // _exit ends the child without returning into the test framework. A normal return
            // would run TearDown in the child and delete the folder the other writers are using.
            // Failures travel back as the exit status, since a failed check in a child would not
            // reach the parent's report.
            _exit(failures == 0 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    // The children must have ended before the journal is read and the folder counted, as a running
    // writer may still have a temporary file there.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    JournalRecord record;
    ASSERT_EQ(readJournal(path, record), BoardResult::Ok);
    EXPECT_LT(record.dataLength, static_cast<uint32_t>(kWriters));
    // Only the journal is left: every temporary file was renamed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(Journal, DataCrcIsTheMailboxCrc) {
    const uint8_t abcd[] = {'A', 'B', 'C', 'D'};
    // A fixed number ties the checksum to its exact algorithm: with another one, checksums in
    // journals already on disk would no longer match their data.
    EXPECT_EQ(journalDataCrc(abcd, 4), 0xFA53FFB9u);  // the body CRC of the worked example image
}

}  // namespace
}  // namespace rudovad::maintenance
