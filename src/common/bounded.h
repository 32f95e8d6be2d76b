// Bounded fills, copies and prints into caller buffers.
//
// The bounded-function library refuses string destinations above 32 KiB and does not truncate
// prints, so these wrappers give the library's own semantics on top of it: every write stays
// inside the stated destination size, and text is cut (never overrun) when it does not fit.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace rudovad {

// Fills size bytes of dst with value. Does nothing for a null dst or a size of 0.
void boundedFill(void* dst, size_t size, uint8_t value);

// Copies count bytes from src to dst when they fit into dstSize. Returns false (and copies
// nothing) when dst or src is null or count exceeds dstSize. Works for any size.
bool boundedCopy(void* dst, size_t dstSize, const void* src, size_t count);

// Copies the text src with its terminator into dst. When it does not fit, copies the first
// dstSize - 1 characters and a NUL and returns false. A dstSize of 0 writes nothing.
bool copyText(char* dst, size_t dstSize, const char* src);

// printf-style formatting into dst, cut at dstSize - 1 characters and always terminated when
// dstSize > 0. Returns true when the whole text fitted.
bool formatText(char* dst, size_t dstSize, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// value in decimal, as "%d" or "%u" prints it, without going through printf (a call writes
// dozens of numbers). Cut and terminated as formatText.
template <typename Integer>
bool formatDecimal(char* dst, size_t dstSize, Integer value) {
    static_assert(std::is_integral_v<Integer>, "a whole number");
    if (dst != nullptr && dstSize > 0) {
        // Written in place when it fits, the common case; cut as copyText cuts when not.
        const std::to_chars_result direct = std::to_chars(dst, dst + dstSize - 1, value);
        if (direct.ec == std::errc()) {
            *direct.ptr = '\0';
            return true;
        }
    }
    char text[24];  // any 64-bit value with its sign
    const std::to_chars_result printed = std::to_chars(text, text + sizeof text - 1, value);
    *printed.ptr = '\0';
    return copyText(dst, dstSize, text);
}

// format with its one conversion ("%d" or "%u") written as number: the driver's numbered paths
// and names, a dozen of them per GPU and call, without going through printf. A format without
// a conversion is returned as it is.
std::string withNumber(const char* format, long long number);

// The same written into dst, cut and terminated as formatText: a numbered path or name built in
// place, without a string of its own.
bool formatWithNumber(char* dst, size_t dstSize, const char* format, long long number);

// value with exactly decimals digits after the point, as "%.*f" prints it in the C locale:
// the host's locale never turns the point into a comma. Cut and terminated as formatText.
bool formatFixed(char* dst, size_t dstSize, double value, int decimals);

}  // namespace rudovad
