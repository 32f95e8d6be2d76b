#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "host/command_runner.h"
#include "host/driver_text.h"
#include "host/read_once_scope.h"

namespace rudovad {
namespace {

class ReadOnceScopeFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/rudovad-read-once." +
                std::to_string(getpid());
        put("first\n");
    }
    void TearDown() override { std::remove(path_.c_str()); }

    void put(const std::string& text) const { std::ofstream(path_, std::ios::trunc) << text; }
    std::string read() const {
        std::string text;
        return readDriverFile(path_, text) ? text : "(unreadable)";
    }

    std::string path_;
};

TEST_F(ReadOnceScopeFiles, AFileIsReadOncePerScope) {
    {
        ReadOnceScope scope;
        EXPECT_EQ(read(), "first\n");
        put("second\n");
        EXPECT_EQ(read(), "first\n");
        // A write through the library (over the file's bytes, as to a driver attribute) is
        // seen by the next read.
        ASSERT_TRUE(writeDriverFile(path_, "third!\n"));
        EXPECT_EQ(read(), "third!\n");
    }
    put("fourth\n");
    EXPECT_EQ(read(), "fourth\n");
    put("fifth\n");
    EXPECT_EQ(read(), "fifth\n");
}

TEST_F(ReadOnceScopeFiles, AMissingFileStaysMissingWithinTheScope) {
    std::remove(path_.c_str());
    ReadOnceScope scope;
    EXPECT_EQ(read(), "(unreadable)");
    put("late\n");
    EXPECT_EQ(read(), "(unreadable)");
    {
        // A scope of its own reads afresh, and the outer one is back when it ends.
        ReadOnceScope inner;
        EXPECT_EQ(read(), "late\n");
    }
    EXPECT_EQ(read(), "(unreadable)");
}

// Each run of sh prints its own process ID: equal output means one run.
TEST(ReadOnceScopePrograms, OnlyASharedCallRunsOncePerScope) {
    ProgramCall shared{{"sh", "-c", "echo $$"}};
    shared.sharedWithinCall = true;
    ProgramCall own = shared;
    own.sharedWithinCall = false;
    ProgramCall longer = shared;
    longer.outputCap *= 2;

    ReadOnceScope scope;
    const ProgramRun first = runProgram(shared);
    ASSERT_EQ(first.end, ProgramEnd::kExited);
    ASSERT_FALSE(first.output.empty());
    EXPECT_EQ(runProgram(shared).output, first.output);
    EXPECT_NE(runProgram(own).output, first.output);
    EXPECT_NE(runProgram(longer).output, first.output);
    {
        ReadOnceScope inner;
        EXPECT_NE(runProgram(shared).output, first.output);
    }
}

TEST(ReadOnceScopePrograms, WithoutAScopeEveryCallRuns) {
    ProgramCall shared{{"sh", "-c", "echo $$"}};
    shared.sharedWithinCall = true;
    EXPECT_EQ(ReadOnceScope::active(), nullptr);
    EXPECT_NE(runProgram(shared).output, runProgram(shared).output);
}

}  // namespace
}  // namespace rudovad
