// Invariant checks for the host parser fuzz targets. They abort even in builds with NDEBUG,
// so that a broken invariant is reported as a crash with its input kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace rudovad::fuzz {

inline void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

inline std::string textOf(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// How many lines std::getline hands out for text.
inline size_t lineCount(const std::string& text) {
    size_t lines = 0;
    for (char c : text) {
        lines += c == '\n';
    }
    return lines + (!text.empty() && text.back() != '\n');
}

// Occurrences of needle in text, overlapping ones included.
inline size_t occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// True when the characters of part appear in text in the same order.
inline bool isSubsequence(const std::string& part, const std::string& text) {
    size_t next = 0;
    for (char c : text) {
        if (next < part.size() && part[next] == c) {
            ++next;
        }
    }
    return next == part.size();
}

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace rudovad::fuzz
