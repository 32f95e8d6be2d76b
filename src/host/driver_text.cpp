#include "host/driver_text.h"

#include <fstream>

namespace rudovad {

namespace {

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool readTextFile(const std::string& path, const TextReader& read) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    read(file);
    return true;
}

void forEachLine(std::istream& text, const LineVisitor& visit) {
    std::string line;
    while (std::getline(text, line)) {
        if (!visit(line)) {
            break;
        }
    }
}

bool forEachLine(const std::string& path, const LineVisitor& visit) {
    return readTextFile(path, [&](std::istream& text) { forEachLine(text, visit); });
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
