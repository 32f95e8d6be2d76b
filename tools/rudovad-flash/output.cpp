#include "output.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "exit_codes.h"
#include "terminal.h"

namespace rudovad::flashtool {

namespace {

struct Meaning {
    int32_t code;
    const char* text;
};

// Codes whose meaning is the same wherever they appear: the one table of result texts, so that
// a library-wide meaning function can replace it in one place.
constexpr Meaning kCommonMeanings[] = {
    {0, "done"},
    {3, "no device has this BDF"},
    {4, "the firmware did not answer in time"},
    {5, "the firmware refused the transfer or the mailbox could not be reached"},
    {6, "reading the PCI enable flag failed"},
    {8, "the region is not a board information block (use 0 or 1)"},
    {10, "the buffer is smaller than the region, or the data longer than the region"},
    {11, "the write was posted but its completion was not seen in time: read the region back"},
    {12, "the region read back differs from the data it was compared with"},
    {13, "the region holds no valid image to trim to (it is kept whole)"},
    {20, "the blob is empty or erased (every byte 0xFF)"},
    {21, "the image is too short or its tag block length is impossible"},
    {22, "the image signature is wrong for the region"},
    {23, "the blob does not belong to this board's model"},
    {25, "the firmware image carries no version tag"},
    {26, "not a board information block (bad magic)"},
    {27, "the size is not allowed for the region, or a buffer is too small"},
    {28, "the entry table CRC does not match"},
    {29, "a data CRC does not match"},
    {30, "the data header CRC does not match"},
    {32, "the key is longer than 27 characters"},
    {33, "the block has no room for the value"},
    {34, "the flash image's cu-info or hw-info part is erased"},
    {35, "the flash image's cu-info or hw-info part is invalid or of another model"},
    {36, "no journal: no operation was left unfinished"},
    {37, "the journal file cannot be read or is not a whole record"},
    {38, "the journal file could not be written or removed durably"},
};

}  // namespace

std::string describeResult(int32_t code, Context context) {
    switch (code) {
        case 1:
            switch (context) {
                case Context::Entry:
                    return "the entry was not stored or not found";
                case Context::Json:
                    return "a value is not 2 x len hexadecimal digits, or len is above 255";
                case Context::Blob:
                    return "no version text exists for this region, or the region is unknown";
                case Context::Console:
                    return "the command is longer than 1023 characters";
                default:
                    return "invalid argument";
            }
        case 2:
            return context == Context::Console ? "the buffer filled before the stream ended"
                                               : "wrong image size, or the output does not fit";
        case 7:
            return context == Context::Blob ? "no region accepts the blob"
                                            : "writing the PCI enable flag failed";
        case 10:
            if (context == Context::Blob) {
                return "the flash image is not 1 MiB (0x100000 bytes)";
            }
            break;
        default:
            break;
    }
    for (const Meaning& meaning : kCommonMeanings) {
        if (meaning.code == code) {
            return meaning.text;
        }
    }
    return "unknown result";
}

std::string escapeForTerminal(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n' || c == '\t') {
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7E) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string toHex(const uint8_t* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

int reportFailure(const std::string& what, int32_t code, Context context) {
    std::fprintf(stderr, "rudovad-flash: %s: code %d (%s)\n", what.c_str(), code,
                 describeResult(code, context).c_str());
    return tools::kExitFailure;
}

int reportError(const std::string& message) {
    return reportExit(tools::kExitFailure, message);
}

int usageError(const std::string& message) {
    return reportExit(tools::kExitUsage, message + " (see --help)");
}

int reportExit(int code, const std::string& message) {
    std::fprintf(stderr, "rudovad-flash: %s\n", message.c_str());
    return code;
}

ProgressDisplay::ProgressDisplay(std::string label, uint32_t deadlineSeconds)
    : label_(std::move(label)),
      deadline_(deadlineSeconds),
      terminal_(tools::isTerminal(STDERR_FILENO)),
      columns_(tools::terminalColumns(STDERR_FILENO)) {
    if (terminal_) {
        draw(label_ + ": posting the request");
    }
}

ProgressDisplay::~ProgressDisplay() {
    if (!finished_) {
        finish("stopped");
    }
}

void ProgressDisplay::posted(uint32_t bytes) {
    postedText_ = bytes == 0 ? "request posted" : std::to_string(bytes) + " bytes posted";
    const std::string text = label_ + ": " + postedText_ + ", waiting for the firmware (at most " +
                             std::to_string(deadline_) + " s)";
    if (terminal_) {
        draw(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

void ProgressDisplay::waiting(uint32_t polls) {
    waited_ = polls;
    if (terminal_) {
        // The count first: a narrow terminal cuts the end of the line.
        draw(label_ + ": waiting for the firmware, " + std::to_string(polls) + " of at most " +
             std::to_string(deadline_) + " s (" + postedText_ + ")");
    }
}

void ProgressDisplay::finish(const std::string& outcome) {
    if (terminal_ && drawn_ > 0) {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_), "");
        drawn_ = 0;
    }
    std::fprintf(stderr, "%s: %s\n", label_.c_str(), outcome.c_str());
    std::fflush(stderr);
    finished_ = true;
}

// Redraws the line in place; one column stays free so the cursor never wraps to a new line.
void ProgressDisplay::draw(const std::string& text) {
    std::string line = text.substr(0, columns_ > 1 ? columns_ - 1 : 1);
    const size_t length = line.size();
    if (length < drawn_) {
        line.append(drawn_ - length, ' ');  // covers what the longer line before left
    }
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    drawn_ = std::max(drawn_, length);
}

}  // namespace rudovad::flashtool
