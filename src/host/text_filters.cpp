#include "host/text_filters.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "common/white_space.h"

// The patterns are plain text, so a substring search selects what grep's and sed's regular
// expression engines would; under LC_ALL=C every byte, NUL and '\r' included, is a character.

namespace rudovad {

namespace {

// Calls visit(line, terminated) for every line of text; the last one may lack its '\n'.
template <typename Visit>
void forEachLine(const std::string& text, Visit visit) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            visit(std::string_view(text).substr(start), false);
            return;
        }
        visit(std::string_view(text).substr(start, end - start), true);
        start = end + 1;
    }
}

void appendLine(std::string& out, std::string_view line, bool terminated) {
    out.append(line.data(), line.size());
    if (terminated) {
        out += '\n';
    }
}

// awk's default field separator: runs of spaces and tabs ('\v', '\f', '\r' stay in fields).
bool isFieldBlank(char c) {
    return c == ' ' || c == '\t';
}

// Field number (from 1) of line as awk's default field splitting gives it; 0 is the line.
std::string_view awkField(std::string_view line, size_t field) {
    if (field == 0) {
        return line;
    }
    size_t position = 0;
    for (size_t number = 1;; ++number) {
        while (position < line.size() && isFieldBlank(line[position])) {
            ++position;
        }
        if (position == line.size()) {
            return {};
        }
        const size_t start = position;
        while (position < line.size() && !isFieldBlank(line[position])) {
            ++position;
        }
        if (number == field) {
            return line.substr(start, position - start);
        }
    }
}

// Day and month names and the zones date -d reads, in the forms changelogs use.
constexpr std::array<const char*, 7> kDayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr std::array<const char*, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<const char*, 4> kUniversalZones = {"utc", "ut", "gmt", "z"};
constexpr int kLongestZoneOffsetMinutes = 24 * 60;
constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// The white space date skips but '\n', which only joined changelog dates bring.
bool isDateBlank(char c) {
    return isWhiteSpace(c) && c != '\n';
}

// Index of word in names (lower case; word compared without case, ASCII only), or -1.
template <size_t N>
int nameIndex(std::string_view word, const std::array<const char*, N>& names) {
    for (size_t index = 0; index < N; ++index) {
        const std::string_view name = names[index];
        bool same = name.size() == word.size();
        for (size_t i = 0; same && i < name.size(); ++i) {
            same = static_cast<char>(word[i] | 0x20) == name[i];
        }
        if (same) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

// Reads the date text token by token, left to right.
class DateScanner {
  public:
    explicit DateScanner(std::string_view text) : text_(text) {}

    bool atEnd() const { return position_ == text_.size(); }
    bool next(char c) const { return !atEnd() && text_[position_] == c; }
    bool nextIsLetter() const { return !atEnd() && isAsciiLetter(text_[position_]); }

    void skipBlanks() {
        while (!atEnd() && isDateBlank(text_[position_])) {
            ++position_;
        }
    }

    // At least one blank, and all that follow.
    bool blanks() {
        const size_t start = position_;
        skipBlanks();
        return position_ != start;
    }

    bool consume(char c) {
        if (!next(c)) {
            return false;
        }
        ++position_;
        return true;
    }

    // A whole run of digits; false unless it has minDigits to maxDigits (at most 9) of them.
    bool number(size_t minDigits, size_t maxDigits, int& value) {
        const size_t start = position_;
        int read = 0;
        while (!atEnd() && isDigit(text_[position_])) {
            if (position_ - start < maxDigits) {
                read = read * 10 + (text_[position_] - '0');
            }
            ++position_;
        }
        const size_t digits = position_ - start;
        value = read;
        return digits >= minDigits && digits <= maxDigits;
    }

    std::string_view word() {
        const size_t start = position_;
        while (nextIsLetter()) {
            ++position_;
        }
        return text_.substr(start, position_ - start);
    }

  private:
    std::string_view text_;
    size_t position_ = 0;
};

struct DateFields {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int zoneMinutes = 0;  // east of UTC
};

bool isLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int daysInMonth(int year, int month) {
    constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[static_cast<size_t>(month - 1)];
}

// "+HHMM" or "-HHMM" (date takes HH * 60 + MM minutes, up to 24 hours) or a name of UTC.
bool readZone(DateScanner& scanner, int& zoneMinutes) {
    const bool east = scanner.consume('+');
    if (east || scanner.consume('-')) {
        int hhmm = 0;
        if (!scanner.number(4, 4, hhmm)) {
            return false;
        }
        const int minutes = hhmm / 100 * 60 + hhmm % 100;
        zoneMinutes = east ? minutes : -minutes;
        return minutes <= kLongestZoneOffsetMinutes;
    }
    zoneMinutes = 0;
    return nameIndex(scanner.word(), kUniversalZones) >= 0;
}

// [Day[,]] D[D] Mon YYYY H[H]:MM[:SS] zone, blanks around and between.
bool readDateFields(std::string_view text, DateFields& date) {
    DateScanner scanner(text);
    scanner.skipBlanks();
    if (scanner.nextIsLetter()) {
        // date checks the day name but not that it fits the date.
        if (nameIndex(scanner.word(), kDayNames) < 0) {
            return false;
        }
        scanner.skipBlanks();
        scanner.consume(',');
        scanner.skipBlanks();
    }
    if (!scanner.number(1, 2, date.day) || !scanner.blanks()) {
        return false;
    }
    date.month = nameIndex(scanner.word(), kMonthNames) + 1;
    if (date.month == 0 || !scanner.blanks() || !scanner.number(4, 4, date.year) ||
        !scanner.blanks()) {
        return false;
    }
    if (!scanner.number(1, 2, date.hour) || !scanner.consume(':') ||
        !scanner.number(2, 2, date.minute)) {
        return false;
    }
    date.second = 0;
    if (scanner.consume(':') && !scanner.number(2, 2, date.second)) {
        return false;
    }
    if (!scanner.blanks() || !readZone(scanner, date.zoneMinutes)) {
        return false;
    }
    scanner.skipBlanks();
    return scanner.atEnd() && date.day >= 1 && date.day <= daysInMonth(date.year, date.month) &&
           date.hour <= 23 && date.minute <= 59 && date.second <= 59;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (H. Hinnant's
// days_from_civil). Written out because glibc's timegm keeps a shared guess between calls.
int64_t daysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

FilterOutput grepLines(const std::string& input, const std::string& pattern) {
    FilterOutput result;
    result.status = 1;
    const bool binary = input.find('\0') != std::string::npos;
    forEachLine(input, [&](std::string_view line, bool) {
        if (line.find(pattern) == std::string_view::npos) {
            return;
        }
        result.status = 0;
        if (!binary) {
            appendLine(result.text, line, true);
        }
    });
    return result;
}

FilterOutput sedDeleteThroughLast(const std::string& input, const std::string& text) {
    FilterOutput result;
    forEachLine(input, [&](std::string_view line, bool terminated) {
        // The greedy ".*" makes the longest match: the one ending with the last occurrence.
        const size_t last = line.rfind(text);
        appendLine(result.text,
                   last == std::string_view::npos ? line : line.substr(last + text.size()),
                   terminated);
    });
    return result;
}

FilterOutput sedDeleteFirst(const std::string& input, const std::string& text) {
    FilterOutput result;
    if (text.empty()) {
        // sed finds no previous regular expression once it applies the command to a line.
        result.status = input.empty() ? 0 : 1;
        return result;
    }
    forEachLine(input, [&](std::string_view line, bool terminated) {
        const size_t first = line.find(text);
        if (first == std::string_view::npos) {
            appendLine(result.text, line, terminated);
            return;
        }
        result.text.append(line.data(), first);
        appendLine(result.text, line.substr(first + text.size()), terminated);
    });
    return result;
}

FilterOutput awkPrintField(const std::string& input, size_t field) {
    FilterOutput result;
    forEachLine(input, [&](std::string_view line, bool) {
        appendLine(result.text, awkField(line, field), true);
    });
    return result;
}

FilterOutput awkPrintFirstLineField(const std::string& input, size_t field) {
    FilterOutput result;
    const std::string_view firstLine = std::string_view(input).substr(0, input.find('\n'));
    if (!input.empty()) {
        appendLine(result.text, awkField(firstLine, field), true);
    }
    return result;
}

bool formatChangelogDate(const std::string& dateText, std::string& out) {
    std::string_view text = dateText;
    while (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    DateFields date;
    if (text.find('\n') != std::string_view::npos || !readDateFields(text, date)) {
        return false;
    }
    static_assert(sizeof(time_t) >= sizeof(int64_t), "years beyond 2038 need a 64-bit time_t");
    const time_t utc = static_cast<time_t>(
        daysFromCivil(date.year, date.month, date.day) * kSecondsPerDay + date.hour * 3600 +
        date.minute * 60 + date.second - date.zoneMinutes * 60);
    struct tm local = {};
    if (localtime_r(&utc, &local) == nullptr) {
        return false;
    }
    char formatted[32];
    std::snprintf(formatted, sizeof formatted, "%04d.%02d.%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday);
    out = formatted;
    return true;
}

}  // namespace rudovad
