#include "common/bounded.h"

#include <array>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

extern "C" {
#include <safe_mem_lib.h>
}

namespace rudovad {

namespace {
// memset_s/memcpy_s accept up to RSIZE_MAX_MEM per call; larger buffers go in pieces.
constexpr size_t kMaxPiece = RSIZE_MAX_MEM;
}  // namespace

void boundedFill(void* dst, size_t size, uint8_t value) {
    if (dst == nullptr || size == 0) {
        return;
    }
    // libc's memset, not memset_s: with the destination size equal to the count, memset_s
    // checks nothing beyond the two tests above, and its word-at-a-time loop takes three times
    // as long over a host's document buffer, which every document call clears whole.
    std::memset(dst, value, size);
}

bool boundedCopy(void* dst, size_t dstSize, const void* src, size_t count) {
    if (dst == nullptr || src == nullptr || count > dstSize) {
        return false;
    }
    auto* out = static_cast<unsigned char*>(dst);
    const auto* in = static_cast<const unsigned char*>(src);
    while (count > 0) {
        size_t piece = count < kMaxPiece ? count : kMaxPiece;
        if (memcpy_s(out, piece, in, piece) != 0) {
            return false;
        }
        out += piece;
        in += piece;
        count -= piece;
    }
    return true;
}

bool copyText(char* dst, size_t dstSize, const char* src) {
    if (dst == nullptr || dstSize == 0) {
        return false;
    }
    if (src == nullptr) {
        dst[0] = '\0';
        return false;
    }
    size_t length = strnlen(src, dstSize);
    bool fits = length < dstSize;
    size_t count = fits ? length : dstSize - 1;
    boundedCopy(dst, dstSize, src, count);
    dst[count] = '\0';
    return fits;
}

bool formatText(char* dst, size_t dstSize, const char* format, ...) {
    if (dst == nullptr || dstSize == 0) {
        return false;
    }
    va_list args;
    va_start(args, format);
    // The bounded print of the bounded-function library fails instead of cutting; the callers
    // here need the cut, so the standard truncating print does the work.
    int written = std::vsnprintf(dst, dstSize, format, args);
    va_end(args);
    if (written < 0) {
        dst[0] = '\0';
        return false;
    }
    return static_cast<size_t>(written) < dstSize;
}

std::string withNumber(const char* format, long long number) {
    const std::string_view text(format);
    const size_t at = text.find('%');
    if (at == std::string_view::npos || at + 1 >= text.size()) {
        return std::string(text);
    }
    char digits[24];  // any 64-bit value with its sign
    const std::to_chars_result printed = std::to_chars(digits, digits + sizeof digits, number);
    std::string out;
    out.reserve(text.size() + sizeof digits);
    out.append(text.substr(0, at));
    out.append(digits, printed.ptr);
    out.append(text.substr(at + 2));
    return out;
}

bool formatWithNumber(char* dst, size_t dstSize, const char* format, long long number) {
    if (dstSize == 0) {
        return false;
    }
    const std::string_view text(format);
    const size_t at = text.find('%');
    if (at == std::string_view::npos || at + 1 >= text.size()) {
        return copyText(dst, dstSize, format);
    }
    char digits[24];  // any 64-bit value with its sign
    const std::to_chars_result printed = std::to_chars(digits, digits + sizeof digits, number);
    const std::array<std::string_view, 3> parts = {
        text.substr(0, at), std::string_view(digits, static_cast<size_t>(printed.ptr - digits)),
        text.substr(at + 2)};
    size_t used = 0;
    for (const std::string_view part : parts) {
        const size_t room = dstSize - 1 - used;
        const size_t taken = part.size() < room ? part.size() : room;
        part.copy(dst + used, taken);
        used += taken;
        if (taken < part.size()) {
            dst[used] = '\0';
            return false;
        }
    }
    dst[used] = '\0';
    return true;
}

bool formatFixed(char* dst, size_t dstSize, double value, int decimals) {
    if (dst != nullptr && dstSize > 0) {
        // Written in place when it fits, the common case; cut as copyText cuts when not.
        const std::to_chars_result direct =
            std::to_chars(dst, dst + dstSize - 1, value, std::chars_format::fixed, decimals);
        if (direct.ec == std::errc()) {
            *direct.ptr = '\0';
            return true;
        }
    }
    // Room for any double in fixed notation (up to 309 integer digits) and its decimals.
    char text[400];
    const std::to_chars_result printed =
        std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, decimals);
    if (printed.ec != std::errc()) {
        if (dstSize > 0) {
            dst[0] = '\0';
        }
        return false;
    }
    *printed.ptr = '\0';
    return copyText(dst, dstSize, text);
}

}  // namespace rudovad
