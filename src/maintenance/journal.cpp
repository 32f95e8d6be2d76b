/*
 * Keeps a record of one flash operation, with its backup and checksums, in a small text file that
 * is meant to survive a crash. Writing encodes the record, syncs it to a temporary file, renames
 * that over the journal and syncs the directory. Reading limits the size and accepts only the
 * strict form the encoder produces, so a cut-off file is reported as damaged. The functions share
 * no state besides the file itself, and its path comes from the caller.
 */
#include "maintenance/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "board/crc.h"
#include "common/result_codes.h"

namespace rudovad::maintenance {

namespace {

constexpr char kHeading[] = "rudovad flash journal 1";
constexpr char kEnd[] = "end";
// The position of a name is the number of its JournalOperation, for writing and reading alike, so
// the order must match the enumeration.
constexpr std::array<const char*, 4> kOperationNames = {"write", "erase", "set", "restore"};
constexpr size_t kLargestJournal = 64 * 1024;
// Counts the key=value lines between heading and end. A field added to encodeJournal needs this
// raised, or decodeJournal refuses the new journals.
constexpr size_t kFieldCount = 8;

bool isPlain(unsigned char c) {
    return c >= 0x20 && c <= 0x7E && c != '%';
}

// Keeps each value on one line: a line feed becomes %0A, and the percent sign itself becomes %25
// so that unescape can tell the two apart. Going through unsigned char keeps bytes from 0x80 up at
// two digits.
std::string escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (isPlain(c)) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Takes capital letters only, as escape writes them.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be present: "%41" gives 'A', while "%4" is refused.
        if (i + 2 >= text.size()) {
            return false;
        }
        int high = hexDigit(text[i + 1]);
        int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return true;
}

// A decimal number of 32 bits, digits only.
bool parseNumber(const std::string& text, uint32_t& value) {
    // Ten digits are enough for 4294967295, and no ten-digit number can overflow the 64-bit sum.
    // The range check after the loop then refuses 4294967296 and above.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number > 0xFFFFFFFFu) {
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

// For example, "/a/b" gives "/a", "/b" gives "/", and "b" gives the current directory.
std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Syncing a file does not secure its name. The directory needs its own fsync for a rename or
// removal to last through a power loss.
bool syncDirectory(const std::string& path) {
    int fd = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// A write may take only part of the text or be interrupted by a signal, so it goes on from where
// it stopped. A count of 0 is a failure, which keeps the loop from running forever.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// "JOURNAL.PID.RANDOM.new": a name no other process picks.
std::string temporaryNameBeside(const std::string& path) {
    std::random_device random;
    const uint64_t bits = static_cast<uint64_t>(random()) << 32 | random();
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%ld.%016llx.new", static_cast<long>(getpid()),
                  static_cast<unsigned long long>(bits));
    return path + suffix;
}

}  // namespace

uint32_t journalDataCrc(const uint8_t* data, uint32_t length) {
    return boardCrc32(data, static_cast<int32_t>(length));
}

// Characters other than hex digits and dots become '-', so "0000:3b:00.0" gives
// "flash-0000-3b-00.0.journal". A slash is replaced too, which keeps the file directly in
// stateDir.
std::string journalPath(const std::string& stateDir, const std::string& bdf) {
    std::string name;
    for (char c : bdf) {
        bool safe =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.';
        name += safe ? c : '-';
    }
    return stateDir + "/flash-" + name + ".journal";
}

namespace {

// A region number the enumeration knows: a record naming another cannot be put back.
bool parseRegion(const std::string& text, firmware::BoardRegion& region) {
    uint32_t number = 0;
    if (!parseNumber(text, number)) {
        return false;
    }
    std::optional<firmware::BoardRegion> known = firmware::regionFromNumber(number);
    if (known) {
        region = *known;
    }
    return known.has_value();
}

}  // namespace

std::string encodeJournal(const JournalRecord& record) {
    std::ostringstream out;
    // The number serves as an index, so it is compared with the table size before the lookup.
    auto operation = static_cast<uint32_t>(record.operation);
    out << kHeading << "\n"
        << "bdf=" << escape(record.bdf) << "\n"
        << "region=" << firmware::regionNumber(record.region) << "\n"
        << "operation=" << (operation < kOperationNames.size() ? kOperationNames[operation] : "")
        << "\n"
        << "backup=" << escape(record.backupPath) << "\n"
        << "backup_length=" << record.backupLength << "\n"
        << "backup_crc32=" << record.backupCrc << "\n"
        << "length=" << record.dataLength << "\n"
        << "crc32=" << record.dataCrc << "\n"
        << kEnd << "\n";
    return out.str();
}

// On false the record may be partly filled, so callers must use it only after true.
bool decodeJournal(const std::string& text, JournalRecord& record) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kHeading) {
        return false;
    }
    std::map<std::string, std::string> fields;
    bool ended = false;
    while (std::getline(in, line)) {
        if (line == kEnd) {
            ended = true;
            break;
        }
        // The first '=' splits the line, so a value may contain more of them. A repeated key makes
        // emplace fail and the journal is refused.
        size_t equals = line.find('=');
        if (equals == std::string::npos ||
            !fields.emplace(line.substr(0, equals), line.substr(equals + 1)).second) {
            return false;
        }
    }
    std::string rest;
    // The count must be taken before the lookups below, because operator[] adds a missing key to
    // the map.
    if (!ended || std::getline(in, rest) || fields.size() != kFieldCount) {
        return false;
    }
    uint32_t operation = 0;
    for (; operation < kOperationNames.size(); ++operation) {
        if (fields["operation"] == kOperationNames[operation]) {
            break;
        }
    }
    record.operation = static_cast<JournalOperation>(operation);
    return operation < kOperationNames.size() && unescape(fields["bdf"], record.bdf) &&
           unescape(fields["backup"], record.backupPath) &&
           parseRegion(fields["region"], record.region) &&
           parseNumber(fields["backup_length"], record.backupLength) &&
           parseNumber(fields["backup_crc32"], record.backupCrc) &&
           parseNumber(fields["length"], record.dataLength) &&
           parseNumber(fields["crc32"], record.dataCrc);
}

// The temporary file lies in the journal's own directory, so the rename stays on one file system
// and replaces the old journal in one step.
BoardResult writeJournal(const std::string& path, const JournalRecord& record) {
    std::string temporary;
    int fd = -1;
    // O_EXCL refuses a name already in use, and only that case is tried again with a new name.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = temporaryNameBeside(path);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) {
            return BoardResult::JournalNotStored;
        }
    }
    if (fd < 0) {
        return BoardResult::JournalNotStored;
    }
    // The data must be synced before the rename; otherwise a crash could leave the journal's name
    // on incomplete content.
    bool stored = writeAll(fd, encodeJournal(record)) && fsync(fd) == 0;
    // close stands first so that the descriptor is released even when writing failed.
    stored = close(fd) == 0 && stored;
    // If only the directory sync fails, the new journal is already in place, so JournalNotStored
    // does not mean that the old one is still there.
    if (!stored || rename(temporary.c_str(), path.c_str()) != 0 || !syncDirectory(path)) {
        unlink(temporary.c_str());
        return BoardResult::JournalNotStored;
    }
    return BoardResult::Ok;
}

BoardResult readJournal(const std::string& path, JournalRecord& record) {
    // O_NONBLOCK keeps the open from waiting on a pipe, which the file type check then refuses.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // Only a missing file counts as no journal. Other errors are reported as damage, so an
        // unreadable journal is not mistaken for none.
        return errno == ENOENT ? BoardResult::NoJournal : BoardResult::JournalDamaged;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return BoardResult::JournalDamaged;
    }
    std::string text;
    char chunk[4096];
    ssize_t count = 0;
    // Reading stops once the text passes the limit, so at most 65536 + 4096 bytes are held.
    while ((count = read(fd, chunk, sizeof chunk)) > 0 && text.size() <= kLargestJournal) {
        text.append(chunk, static_cast<size_t>(count));
    }
    close(fd);
    if (count < 0 || text.size() > kLargestJournal || !decodeJournal(text, record)) {
        return BoardResult::JournalDamaged;
    }
    return BoardResult::Ok;
}

// A journal already gone counts as removed, so the call can be repeated. The directory is synced
// in that case too, which secures an earlier removal.
BoardResult removeJournal(const std::string& path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        return BoardResult::JournalNotStored;
    }
    return syncDirectory(path) ? BoardResult::Ok : BoardResult::JournalNotStored;
}

}  // namespace rudovad::maintenance
