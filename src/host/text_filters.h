// The filter stages of the library's command pipelines (grep, sed, awk), done in process
// rather than through a shell: each a pure function over the text the previous stage printed,
// giving what the real program prints on standard output under LC_ALL=C and the status it exits
// with. Lines end at
// '\n'; a last line without one counts as a line. grep and awk end every line they print with
// '\n'; sed, like GNU sed, keeps a missing '\n' missing. Every byte is an ordinary character.
#pragma once

#include <string>

namespace rudovad {

// What one pipeline stage prints and the status it exits with.
struct FilterOutput {
    std::string text;
    int status = 0;
};

// grep PATTERN, for a pattern without special characters, '\n' or NUL: the lines that contain
// pattern. Status 0 when a line was selected, 1 otherwise. Input with a NUL byte is binary to
// GNU grep: it prints no lines then (only a note on standard error), the status is the same.
// Real grep decides that per read buffer, so over very long input (tens of KiB) it still prints
// the matching lines before the buffer holding the first NUL; this prints none in that case.
FilterOutput grepLines(const std::string& input, const std::string& pattern);

// sed 's/^.*TEXT//', for a text without special characters: each line with everything up to
// and including the last occurrence of text removed; lines without it unchanged. Status 0.
FilterOutput sedDeleteThroughLast(const std::string& input, const std::string& text);

// sed 's/TEXT//': each line with the first occurrence of text removed. Status 0. An empty text
// is an error to sed (no previous regular expression) at the first line: no output, status 1.
FilterOutput sedDeleteFirst(const std::string& input, const std::string& text);

// awk '{print $N}' (N from 1; 0 is the whole line): field N of every line, fields split at runs
// of spaces and tabs with leading and trailing ones ignored (no other character separates, as
// in mawk and gawk); an empty line for a line with fewer fields. Status 0.
FilterOutput awkPrintField(const std::string& input, size_t field);

// awk 'NR==1 {print $N}': the same for the first line only. Status 0.
FilterOutput awkPrintFirstLineField(const std::string& input, size_t field);

// date -d "DATE" +%Y.%m.%d for the dates dpkg-parsechangelog prints (RFC 2822, for example
// "Tue, 02 Apr 2024 12:00:00 +0000"): the day in the process's local time zone as YYYY.MM.DD.
// dateText is what $(...) would give: trailing newlines are dropped first. False for an empty
// text or one that is no such date (date fails), and out is left as it was.
//
// Accepted, each as date reads it: an optional English day name of three letters with an
// optional ',', the day of month in one or two digits, a three-letter English month name (any
// case), a four-digit year, H:MM or HH:MM with optional :SS, and a zone: +HHMM or -HHMM (up to
// 24 hours; date counts minute digits above 59 as minutes), or UTC, UT, GMT or Z (any case).
// Spaces, tabs, '\v', '\f' and '\r' separate. Narrower than date on purpose: false for a text
// with a '\n' inside (several changelog dates joined), an empty or blank text (date would give
// today), no zone or a named zone other than those (date would use the local zone's rules),
// full or other abbreviated names, a zone right after the time, two- or three-digit years or days,
// fractional seconds and comments in parentheses.
bool formatChangelogDate(const std::string& dateText, std::string& out);

}  // namespace rudovad
