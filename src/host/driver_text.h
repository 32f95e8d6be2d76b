// Reading the GPU driver's text files: line by line, and the few cuts its values need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace rudovad {

// Called once per line, without its newline; returns false to stop reading.
using LineVisitor = std::function<bool(const std::string& line)>;

// Called once with the file's whole text.
using TextReader = std::function<void(const std::string& text)>;

// The whole text of a driver file. Only a regular file (as sysfs and debugfs attributes are)
// of at most driver::kDriverFileCap bytes is read, without blocking in open; false, with text
// empty, for anything else or a read error.
bool readDriverFile(const std::string& path, std::string& text);

// Writes text to an existing regular driver file; true when all of it was written.
bool writeDriverFile(const std::string& path, const std::string& text);

// Reads path whole (readDriverFile) and hands its text to read, which must not write driver
// files. False when it cannot be read.
bool readTextFile(const std::string& path, const TextReader& read);

// Hands every line of text to visit until visit returns false or the text ends. Lines are
// split as std::getline splits them: at each newline, the last line with or without one.
void forEachLineOf(const std::string& text, const LineVisitor& visit);

// The same for only the lines that hold label, found by searching the text for it: the lines
// between are not split off.
void forEachLineHolding(const std::string& text, const char* label, const LineVisitor& visit);

// Opens path, hands every line to visit and closes the file again. False when the file cannot
// be opened.
bool forEachLine(const std::string& path, const LineVisitor& visit);

// The line with every white-space character (space, tab, newline, vertical tab, form feed,
// carriage return) removed, cut to the span from its first to its last decimal digit, both
// included. Empty when the line has no digit.
std::string digitSpanWithoutWhiteSpace(const std::string& line);

// The leading decimal digits of text as a number. A value above limit counts as limit, so a
// number too large for its field saturates instead of wrapping. No digits give 0.
uint32_t leadingDecimal(const std::string& text, uint32_t limit);

// The line's text from index cut to its end; empty when the line is not longer than cut.
std::string textFrom(const std::string& line, size_t cut);

// The driver's fixed-position values: the line's text from index cut to its end, less its last
// character (a unit such as '%'). False when the line is too short to hold anything at cut, so
// the caller keeps its default.
bool cutValueAt(const std::string& line, size_t cut, std::string& value);

}  // namespace rudovad
