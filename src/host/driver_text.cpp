#include "host/driver_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/descriptors.h"
#include "common/driver_contract.h"
#include "common/failed_reads.h"
#include "common/outside_world.h"
#include "common/white_space.h"
#include "host/read_once_scope.h"

namespace rudovad {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Appends the digit c to value, which stops at limit; false when c is not a digit or value has
// reached limit, where a number's reading ends.
bool addDigit(uint64_t& value, char c, uint32_t limit) {
    if (!isDigit(c)) {
        return false;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > limit) {
        value = limit;
        return false;
    }
    return true;
}

// Errors of open that say nothing about the file: the process or the system ran short for a
// moment, so the file is there to be read next time.
bool passingOpenError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR ||
           error == EAGAIN;
}

bool readDriverFileNow(const std::string& path, std::string& text) {
    // Non-blocking, so that a FIFO in the file's place cannot hold the caller in open.
    const int descriptor = openDescriptor(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        if (passingOpenError(errno)) {
            noteFailedRead();
        }
        return false;
    }
    // Read at positions: sysfs and debugfs attributes can be, while a FIFO, a terminal or a
    // socket standing in their place refuses (ESPIPE) instead of blocking or never ending; a
    // device that gives bytes without end meets the cap. So no file-type query is needed.
    bool complete = true;
    text.clear();
    // As large as the driver files of a big machine (the status file of 64 GPUs), so one read
    // takes a whole file and a second finds its end.
    char piece[16384];
    while (complete) {
        const ssize_t count =
            pread(descriptor, piece, sizeof piece, static_cast<off_t>(text.size()));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            complete = count == 0;
            break;
        }
        if (text.size() + static_cast<size_t>(count) > driver::kDriverFileCap) {
            complete = false;
            break;
        }
        text.append(piece, static_cast<size_t>(count));
    }
    close(descriptor);
    if (!complete) {
        text.clear();
    }
    return complete;
}

bool writeDriverFileNow(const std::string& path, const std::string& text) {
    // No O_CREAT: a driver attribute that is not there is not made as a plain file.
    const int descriptor = openDescriptor(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        return false;
    }
    struct stat status {};
    bool written = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    size_t done = 0;
    while (written && done < text.size()) {
        const ssize_t count = write(descriptor, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        written = count > 0;
        done += written ? static_cast<size_t>(count) : 0;
    }
    return close(descriptor) == 0 && written;
}

[[maybe_unused]] const bool filesInstalled =
    installRealDriverFiles(readDriverFileNow, writeDriverFileNow);

bool readThroughOutside(const std::string& path, std::string& text) {
    return outsideWorld().readDriverFile(path, text);
}

}  // namespace

bool readDriverFile(const std::string& path, std::string& text) {
    if (ReadOnceScope* scope = ReadOnceScope::active()) {
        return scope->readFile(path, text, readThroughOutside);
    }
    return readThroughOutside(path, text);
}

void readSteadyDriverFilesAhead() {
    if (ReadOnceScope* scope = ReadOnceScope::active()) {
        scope->readSteadyFilesAhead(readThroughOutside);
    }
}

bool writeDriverFile(const std::string& path, const std::string& text) {
    if (ReadOnceScope* scope = ReadOnceScope::active()) {
        scope->forgetFile(path);
    }
    return outsideWorld().writeDriverFile(path, text);
}

bool readTextFile(const char* path, const TextReader& read) {
    if (ReadOnceScope* scope = ReadOnceScope::active()) {
        const std::string* kept = nullptr;
        if (!scope->readFile(path, kept, readThroughOutside)) {
            return false;
        }
        read(*kept);
        return true;
    }
    return readTextFile(std::string(path), read);
}

bool readFileNumber(const char* path, int64_t& number, TextNumberParser parse) {
    if (ReadOnceScope* scope = ReadOnceScope::active()) {
        return scope->fileNumber(path, number, parse, readThroughOutside);
    }
    std::string text;
    number = 0;
    if (!readThroughOutside(path, text)) {
        return false;
    }
    number = parse(text);
    return true;
}

bool readTextFile(const std::string& path, const TextReader& read) {
    if (ReadOnceScope* scope = ReadOnceScope::active()) {
        // The scope's own copy, lent for the reading.
        const std::string* kept = nullptr;
        if (!scope->readFile(path, kept, readThroughOutside)) {
            return false;
        }
        read(*kept);
        return true;
    }
    std::string text;
    if (!readThroughOutside(path, text)) {
        return false;
    }
    read(text);
    return true;
}

void forEachLineOf(const std::string& text, const LineVisitor& visit) {
    // One line buffer for the whole text, as std::getline keeps one.
    std::string line;
    forEachLineViewOf(text, [&](std::string_view view) {
        line.assign(view);
        return visit(line);
    });
}

void forEachLineHolding(const std::string& text, const char* label, const LineVisitor& visit) {
    std::string line;
    forEachLineViewHolding(text, label, [&](std::string_view view) {
        line.assign(view);
        return visit(line);
    });
}

bool forEachLine(const std::string& path, const LineVisitor& visit) {
    return readTextFile(path, [&](const std::string& text) { forEachLineOf(text, visit); });
}

std::string digitSpanWithoutWhiteSpace(const std::string& line) {
    std::string compact;
    compact.reserve(line.size());
    for (char c : line) {
        if (!isWhiteSpace(c)) {
            compact.push_back(c);
        }
    }
    size_t first = 0;
    while (first < compact.size() && !isDigit(compact[first])) {
        ++first;
    }
    if (first == compact.size()) {
        return "";
    }
    size_t last = compact.size() - 1;
    while (!isDigit(compact[last])) {
        --last;
    }
    return compact.substr(first, last - first + 1);
}

uint32_t firstNumberWithoutWhiteSpace(std::string_view line, uint32_t limit) {
    size_t at = 0;
    while (at < line.size() && !isDigit(line[at])) {
        ++at;
    }
    // The digits from there on, with the white space between them left out.
    uint64_t value = 0;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (isWhiteSpace(c)) {
            continue;
        }
        if (!addDigit(value, c, limit)) {
            break;
        }
    }
    return static_cast<uint32_t>(value);
}

uint32_t leadingDecimal(const std::string& text, uint32_t limit) {
    uint64_t value = 0;
    for (char c : text) {
        if (!addDigit(value, c, limit)) {
            break;
        }
    }
    return static_cast<uint32_t>(value);
}

std::string textFrom(const std::string& line, size_t cut) {
    return line.size() > cut ? line.substr(cut) : std::string();
}

bool cutValueAt(const std::string& line, size_t cut, std::string& value) {
    if (line.size() <= cut) {
        return false;
    }
    value = line.substr(cut, line.size() - cut - 1);
    return true;
}

std::string_view viewFrom(std::string_view line, size_t cut) {
    return line.size() > cut ? line.substr(cut) : std::string_view();
}

bool cutViewAt(std::string_view line, size_t cut, std::string_view& value) {
    if (line.size() <= cut) {
        return false;
    }
    value = line.substr(cut, line.size() - cut - 1);
    return true;
}

}  // namespace rudovad
