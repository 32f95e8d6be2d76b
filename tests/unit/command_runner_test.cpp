#include "host/command_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rudovad {
namespace {

constexpr char kGuard = '#';
constexpr size_t kGuardSize = 8;

// Runs command into a buffer of size bytes followed by guard bytes, so that a write past the
// stated size shows up.
struct CommandRun {
    int32_t result;
    std::string text;  // up to the first NUL inside the stated size
    bool guardIntact;
    bool bufferZeroAfterText;
};

CommandRun runInto(const std::string& command, size_t size) {
    std::vector<char> buffer(size + kGuardSize, kGuard);
    CommandRun run{};
    run.result = runCommand(command.c_str(), buffer.data(), static_cast<unsigned int>(size));
    size_t length = 0;
    while (length < size && buffer[length] != '\0') {
        ++length;
    }
    run.text.assign(buffer.data(), length);
    run.guardIntact = true;
    for (size_t i = size; i < buffer.size(); ++i) {
        run.guardIntact = run.guardIntact && buffer[i] == kGuard;
    }
    run.bufferZeroAfterText = true;
    for (size_t i = length; i < size; ++i) {
        run.bufferZeroAfterText = run.bufferZeroAfterText && buffer[i] == '\0';
    }
    return run;
}

struct OutputCase {
    const char* name;
    std::string command;
    size_t size;
    int32_t result;
    std::string text;
};

std::string repeated(char c, size_t count) {
    return std::string(count, c);
}

TEST(CommandRunner, ResultAndTextPerCase) {
    const OutputCase cases[] = {
        {"two letters, newline dropped", "printf 'hi\\n'", 16, kCommandOk, "hi"},
        {"only the last newline goes", "printf 'a\\n\\n'", 16, kCommandOk, "a\n"},
        {"inner newlines stay", "printf 'a\\nb\\n'", 16, kCommandOk, "a\nb"},
        {"no output", "true", 16, kCommandOk, ""},
        {"text and NUL fit exactly", "printf 012345678", 10, kCommandOk, "012345678"},
        {"one byte too many is cut", "printf 0123456789", 10, kCommandOutputCut, "012345678"},
        {"long output cut across read pieces", "printf '%0300d' 0", 100, kCommandOutputCut,
         repeated('0', 99)},
        {"line longer than one read piece", "printf '%0300d\\n' 0", 400, kCommandOk,
         repeated('0', 300)},
        {"many lines", "seq 1 2000 | tail -n 1", 16, kCommandOk, "2000"},
        {"text ends at the first NUL", "printf 'ab\\000cd'", 16, kCommandOk, "ab"},
        {"failure keeps its output", "printf x; exit 1", 16, kCommandFailed, "x"},
        {"failure into one byte stays -3", "printf x; exit 1", 1, kCommandFailed, ""},
        {"failure with cut output stays -3", "printf 0123456789; exit 3", 4, kCommandFailed, "012"},
        {"killed by a signal is a failure", "printf y; kill -KILL $$", 16, kCommandFailed, "y"},
        {"error output discarded", "ls /nonexistent-rudovad-dir", 256, kCommandFailed, ""},
    };
    for (const OutputCase& c : cases) {
        const CommandRun run = runInto(c.command, c.size);
        EXPECT_EQ(run.result, c.result) << c.name;
        EXPECT_EQ(run.text, c.text) << c.name;
        EXPECT_TRUE(run.guardIntact) << c.name << ": wrote past the stated size";
        EXPECT_TRUE(run.bufferZeroAfterText) << c.name << ": buffer not zero-filled";
    }
}

TEST(CommandRunner, ErrorOutputIsDeliveredWithRedirection) {
    const CommandRun run = runInto("ls /nonexistent-rudovad-dir 2>&1", 256);
    EXPECT_EQ(run.result, kCommandFailed);
    EXPECT_NE(run.text.find("nonexistent-rudovad-dir"), std::string::npos) << run.text;
    EXPECT_NE(run.text.back(), '\n');
}

TEST(CommandRunner, ErrorOutputWithoutRedirectionReachesNobody) {
    // The child inherits our standard error; the appended redirection must keep it silent.
    testing::internal::CaptureStderr();
    const CommandRun run = runInto("ls /nonexistent-rudovad-dir", 256);
    const std::string leaked = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.result, kCommandFailed);
    EXPECT_EQ(leaked, "");
}

TEST(CommandRunner, ZeroSizeWritesNothing) {
    struct Case {
        const char* command;
        int32_t result;
    };
    const Case cases[] = {
        {"true", kCommandOutputCut},
        {"printf abc", kCommandOutputCut},
        {"printf abc; exit 1", kCommandFailed},
    };
    for (const Case& c : cases) {
        const CommandRun run = runInto(c.command, 0);
        EXPECT_EQ(run.result, c.result) << c.command;
        EXPECT_TRUE(run.guardIntact) << c.command;
    }
}

TEST(CommandRunner, CommandLengthLimit) {
    // "printf " and a run of letters, so the output proves the whole line reached the shell.
    const std::string prefix = "printf ";
    const std::string atLimit = prefix + repeated('a', kMaxCommandLength - prefix.size());
    ASSERT_EQ(atLimit.size(), 1024u);
    const CommandRun run = runInto(atLimit, 2048);
    EXPECT_EQ(run.result, kCommandOk);
    EXPECT_EQ(run.text, repeated('a', kMaxCommandLength - prefix.size()));

    // At the limit and carrying "2>&1", the line runs unchanged.
    const std::string redirected = "ls /nonexistent-rudovad-dir 2>&1";
    const std::string paddedRedirect =
        redirected + repeated(' ', kMaxCommandLength - redirected.size());
    const CommandRun redirectedRun = runInto(paddedRedirect, 256);
    EXPECT_EQ(redirectedRun.result, kCommandFailed);
    EXPECT_NE(redirectedRun.text.find("nonexistent-rudovad-dir"), std::string::npos);
}

TEST(CommandRunner, BadArgumentsLeaveTheBufferUntouched) {
    const std::string tooLong = "printf " + repeated('a', kMaxCommandLength + 1 - 7);
    ASSERT_EQ(tooLong.size(), 1025u);
    const std::string cases[] = {"", tooLong, tooLong + repeated('b', 5000)};
    for (const std::string& command : cases) {
        char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
        EXPECT_EQ(runCommand(command.c_str(), buffer, sizeof buffer), kCommandBadArgument)
            << command.size();
        EXPECT_EQ(std::string(buffer, sizeof buffer), "xxxxxxxx") << command.size();
    }
    char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(runCommand(nullptr, buffer, sizeof buffer), kCommandBadArgument);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "xxxxxxxx");
    EXPECT_EQ(runCommand("printf hi", nullptr, 16), kCommandBadArgument);
}

}  // namespace
}  // namespace rudovad
