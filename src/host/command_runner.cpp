#include "host/command_runner.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/bounded.h"

namespace rudovad {

namespace {
constexpr size_t kRedirectedLineSize = 1040;
constexpr int kReadPieceSize = 128;
}  // namespace

int32_t runCommand(const char* command, char* output, unsigned int outputSize) {
    if (command == nullptr || output == nullptr) {
        return kCommandBadArgument;
    }
    // n - 1 in unsigned arithmetic rejects the empty command and those above 1024 characters.
    uint32_t length = static_cast<uint32_t>(strnlen(command, kMaxCommandLength + 1));
    if (length - 1u > kMaxCommandLength - 1u) {
        return kCommandBadArgument;
    }

    char line[kRedirectedLineSize] = {};
    const char* toRun = command;
    if (std::strstr(command, "2>&1") == nullptr) {
        formatText(line, sizeof line, "%s 2>/dev/null", command);
        toRun = line;
    }

    boundedFill(output, outputSize, 0);

    int32_t result = kCommandOk;
    std::string collected;
    FILE* pipe = popen(toRun, "r");
    if (pipe == nullptr) {
        result = kCommandPipeFailed;
    } else {
        char piece[kReadPieceSize];
        while (std::fgets(piece, sizeof piece, pipe) != nullptr) {
            collected.append(piece, strnlen(piece, sizeof piece));
        }
        if (!collected.empty() && collected.back() == '\n') {
            collected.pop_back();
        }
        if (pclose(pipe) != 0) {
            result = kCommandFailed;
        }
    }

    size_t textLength = strnlen(collected.c_str(), collected.size());
    if (outputSize <= textLength) {
        textLength = outputSize == 0 ? 0 : outputSize - 1;
        if (result == kCommandOk) {
            result = kCommandOutputCut;
        }
    }
    if (textLength > 0) {
        boundedCopy(output, outputSize, collected.data(), textLength);
        output[textLength] = '\0';
    }
    return result;
}

}  // namespace rudovad
