// The filters of the specified command pipelines, done in process: each a pure function over
// the text the previous stage printed, giving what the real program prints and its exit status.
// Lines end at '\n'; a last line without one counts as a line, and every line a filter prints
// ends with '\n', as the real programs do.
#pragma once

#include <string>

namespace rudovad {

// What one pipeline stage prints and the status it exits with.
struct FilterOutput {
    std::string text;
    int status = 0;
};

// grep PATTERN, for a pattern without special characters: the lines that contain pattern.
// Status 0 when a line was selected, 1 otherwise.
FilterOutput grepLines(const std::string& input, const std::string& pattern);

// sed 's/^.*TEXT//', for a text without special characters: each line with everything up to
// and including the last occurrence of text removed; lines without it unchanged. Status 0.
FilterOutput sedDeleteThroughLast(const std::string& input, const std::string& text);

// sed 's/TEXT//': each line with the first occurrence of text removed. Status 0.
FilterOutput sedDeleteFirst(const std::string& input, const std::string& text);

// awk '{print $N}' (N from 1): field N of every line, fields split at runs of blanks and
// tabs with leading ones ignored; an empty line for a line with fewer fields. Status 0.
FilterOutput awkPrintField(const std::string& input, size_t field);

// awk 'NR==1 {print $N}': the same for the first line only. Status 0.
FilterOutput awkPrintFirstLineField(const std::string& input, size_t field);

// date -d "DATE" +%Y.%m.%d for the dates dpkg-parsechangelog prints (RFC 2822, for example
// "Tue, 02 Apr 2024 12:00:00 +0000"): the day in the host's local time zone as YYYY.MM.DD.
// dateText is what $(...) would give: trailing newlines are dropped first. False for an empty
// text or one that is no such date (date fails), and out is left as it was.
bool formatChangelogDate(const std::string& dateText, std::string& out);

}  // namespace rudovad
