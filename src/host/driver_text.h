// Reading the GPU driver's text files: line by line, and the few cuts its values need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace rudovad {

// Room for a driver path built in place (formatWithNumber, common/bounded.h).
constexpr size_t kDriverPathRoom = 256;

// Called once per line, without its newline; returns false to stop reading.
using LineVisitor = std::function<bool(const std::string& line)>;

// Called once with the file's whole text.
using TextReader = std::function<void(const std::string& text)>;

// The whole text of a driver file, of at most driver::kDriverFileCap bytes, read without
// blocking; false, with text empty, for anything longer, a read error, or a file that cannot be
// read at a position (a FIFO, a terminal, a socket in its place), so nothing in a driver file's
// place can hold the caller or never end.
bool readDriverFile(const std::string& path, std::string& text);

// Within a ReadOnceScope that lends kept file answers: reads now every driver file the last
// two calls read, so that the call's reads come one after the other before its work (see
// ReadOnceScope::readSteadyFilesAhead). Nothing without a scope.
void readSteadyDriverFilesAhead();

// Writes text to an existing regular driver file; true when all of it was written.
bool writeDriverFile(const std::string& path, const std::string& text);

// Reads path whole (readDriverFile) and hands its text to read, which must not write driver
// files. False when it cannot be read.
bool readTextFile(const std::string& path, const TextReader& read);
// The same for a path the caller builds in place: within a ReadOnceScope nothing is allocated
// for a file the call before read as well.
bool readTextFile(const char* path, const TextReader& read);

// The number parse makes of the file's text, worked out once per ReadOnceScope (every time
// outside one): several items that read one value of a file parse it once. False, with number
// 0, when the file cannot be read.
using TextNumberParser = int64_t (*)(const std::string& text);
bool readFileNumber(const char* path, int64_t& number, TextNumberParser parse);

// Hands every line of text to visit until visit returns false or the text ends. Lines are
// split as std::getline splits them: at each newline, the last line with or without one.
void forEachLineOf(const std::string& text, const LineVisitor& visit);

// The same for only the lines that hold label, found by searching the text for it: the lines
// between are not split off.
void forEachLineHolding(const std::string& text, const char* label, const LineVisitor& visit);

// The same two without copying a line: visit(std::string_view line) sees each line in place,
// for the parsers of a call's warm path, which allocate nothing.
template <typename Visit>
void forEachLineViewOf(std::string_view text, Visit visit) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (!visit(text.substr(start, end - start))) {
            return;
        }
        start = end + 1;
    }
}

template <typename Visit>
void forEachLineViewHolding(std::string_view text, std::string_view label, Visit visit) {
    size_t from = 0;
    while (from < text.size()) {
        const size_t at = text.find(label, from);
        if (at == std::string_view::npos) {
            return;
        }
        // The line around it; a label spanning a newline is no match of a line.
        const size_t newlineBefore = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
        const size_t lineStart = newlineBefore == std::string_view::npos ? 0 : newlineBefore + 1;
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = text.size();
        }
        if (lineEnd >= at + label.size() && !visit(text.substr(lineStart, lineEnd - lineStart))) {
            return;
        }
        from = lineEnd + 1;
    }
}

// Opens path, hands every line to visit and closes the file again. False when the file cannot
// be opened.
bool forEachLine(const std::string& path, const LineVisitor& visit);

// The line with every white-space character (space, tab, newline, vertical tab, form feed,
// carriage return) removed, cut to the span from its first to its last decimal digit, both
// included. Empty when the line has no digit.
std::string digitSpanWithoutWhiteSpace(const std::string& line);

// leadingDecimal(digitSpanWithoutWhiteSpace(line), limit), worked out in place.
uint32_t firstNumberWithoutWhiteSpace(std::string_view line, uint32_t limit);

// The leading decimal digits of text as a number. A value above limit counts as limit, so a
// number too large for its field saturates instead of wrapping. No digits give 0.
uint32_t leadingDecimal(const std::string& text, uint32_t limit);

// The line's text from index cut to its end; empty when the line is not longer than cut.
std::string textFrom(const std::string& line, size_t cut);

// The driver's fixed-position values: the line's text from index cut to its end, less its last
// character (a unit such as '%'). False when the line is too short to hold anything at cut, so
// the caller keeps its default.
bool cutValueAt(const std::string& line, size_t cut, std::string& value);

// textFrom and cutValueAt on a line in place: the value is a part of line.
std::string_view viewFrom(std::string_view line, size_t cut);
bool cutViewAt(std::string_view line, size_t cut, std::string_view& value);

}  // namespace rudovad
