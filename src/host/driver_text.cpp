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
    struct stat status {};
    // sysfs and debugfs attributes are regular files; a device or a FIFO standing in their
    // place could block or never end.
    bool complete = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    text.clear();
    char piece[4096];
    while (complete) {
        const ssize_t count = read(descriptor, piece, sizeof piece);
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

bool writeDriverFile(const std::string& path, const std::string& text) {
    if (ReadOnceScope* scope = ReadOnceScope::active()) {
        scope->forgetFile(path);
    }
    return outsideWorld().writeDriverFile(path, text);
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
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        line.assign(text, start, end - start);
        if (!visit(line)) {
            break;
        }
        start = end + 1;
    }
}

void forEachLineHolding(const std::string& text, const char* label, const LineVisitor& visit) {
    std::string line;
    size_t from = 0;
    while (from < text.size()) {
        const size_t at = text.find(label, from);
        if (at == std::string::npos) {
            break;
        }
        // The line around it; a label spanning a newline is no match of a line.
        const size_t newlineBefore = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
        const size_t lineStart = newlineBefore == std::string::npos ? 0 : newlineBefore + 1;
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) {
            lineEnd = text.size();
        }
        if (lineEnd < at + std::strlen(label)) {
            from = lineEnd + 1;
            continue;
        }
        line.assign(text, lineStart, lineEnd - lineStart);
        if (!visit(line)) {
            break;
        }
        from = lineEnd + 1;
    }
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

uint32_t leadingDecimal(const std::string& text, uint32_t limit) {
    uint64_t value = 0;
    for (char c : text) {
        if (!isDigit(c)) {
            break;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > limit) {
            return limit;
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

}  // namespace rudovad
