#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/driver_contract.h"
#include "common/failed_reads.h"
#include "common/outside_world.h"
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

// Answers kept by an owner from call to call are answers of one call only: the next call
// reads again, and a file that is gone is gone for it.
TEST_F(ReadOnceScopeFiles, KeptAnswersServeOneCallEach) {
    FileAnswers kept;
    {
        ReadOnceScope call(kept);
        EXPECT_EQ(read(), "first\n");
        put("second\n");
        EXPECT_EQ(read(), "first\n");
    }
    {
        ReadOnceScope call(kept);
        EXPECT_EQ(read(), "second\n");
        std::remove(path_.c_str());
        EXPECT_EQ(read(), "second\n");
    }
    ReadOnceScope call(kept);
    EXPECT_EQ(read(), "(unreadable)");
}

int parses = 0;
int64_t lengthOf(const std::string& text) {
    ++parses;
    return static_cast<int64_t>(text.size());
}

// A file's number is worked out once per call, from the call's one reading; outside a scope
// every read parses.
TEST_F(ReadOnceScopeFiles, AFilesNumberIsParsedOncePerCall) {
    parses = 0;
    int64_t number = -1;
    {
        ReadOnceScope call;
        EXPECT_TRUE(readFileNumber(path_.c_str(), number, lengthOf));
        EXPECT_EQ(number, 6);
        put("longer text\n");
        EXPECT_TRUE(readFileNumber(path_.c_str(), number, lengthOf));
        EXPECT_EQ(number, 6);
        EXPECT_EQ(parses, 1);
        ASSERT_TRUE(writeDriverFile(path_, "written over it\n"));
        EXPECT_TRUE(readFileNumber(path_.c_str(), number, lengthOf));
        EXPECT_EQ(number, 16) << "a write through the library is seen";
        EXPECT_EQ(parses, 2);
    }
    EXPECT_TRUE(readFileNumber(path_.c_str(), number, lengthOf));
    EXPECT_TRUE(readFileNumber(path_.c_str(), number, lengthOf));
    EXPECT_EQ(parses, 4);
    std::remove(path_.c_str());
    ReadOnceScope call;
    EXPECT_FALSE(readFileNumber(path_.c_str(), number, lengthOf));
    EXPECT_EQ(number, 0);
    EXPECT_EQ(parses, 4);
}

// Each run of sh prints its own process ID: equal output means one run.
TEST(ReadOnceScopeDerived, AValueIsMadeOncePerScope) {
    int made = 0;
    auto make = [&made] { return ++made; };
    {
        ReadOnceScope call;
        EXPECT_EQ(*call.derived<int>("count", make), 1);
        EXPECT_EQ(*call.derived<int>("count", make), 1);
        EXPECT_EQ(*call.derived<int>("another", make), 2);
    }
    ReadOnceScope next;
    EXPECT_EQ(*next.derived<int>("count", make), 3) << "nothing is kept past the call";
}

TEST(ReadOnceScopePrograms, OnlyASharedCallRunsOncePerScope) {
    ProgramCall shared{{"sh", "-c", "echo $$"}};
    shared.sharedWithinCall = true;
    ProgramCall own = shared;
    own.sharedWithinCall = false;
    ProgramCall longer = shared;
    longer.outputCap *= 2;

    ReadOnceScope scope;
    const ProgramRun first = runProgram(shared);
    ASSERT_EQ(first.end, ProgramEnd::Exited);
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

// Answers every program with one fixed run and records the time limit each was given.
class RecordingPrograms final : public OutsideWorld {
  public:
    explicit RecordingPrograms(ProgramRun answer) : answer_(std::move(answer)) {}
    ProgramRun runProgram(const ProgramCall& call) override {
        timeouts.push_back(call.timeout);
        return answer_;
    }
    bool readDriverFile(const std::string&, std::string&) override { return false; }
    bool writeDriverFile(const std::string&, const std::string&) override { return false; }
    void* mapPhysical(uint64_t, int32_t, int& descriptor) override {
        descriptor = -1;
        return nullptr;
    }
    void unmapPhysical(void*, int32_t, int) override {}

    std::vector<std::chrono::milliseconds> timeouts;

  private:
    ProgramRun answer_;
};

TEST(ReadOnceScopePrograms, AProgramGetsWhatIsLeftOfTheCallsTime) {
    RecordingPrograms world(ProgramRun{ProgramEnd::Exited, 0, "ok"});
    ScopedOutsideWorld replaced(world);
    ReadOnceScope call;
    EXPECT_LE(call.programsEnd() - call.started(), driver::kCallTimeLimit);
    runProgram({{"first"}});
    {
        ReadOnceScope::ProgramsEndBy soon(std::chrono::steady_clock::now() +
                                          std::chrono::milliseconds(300));
        runProgram({{"second"}});
    }
    runProgram({{"third"}});
    ASSERT_EQ(world.timeouts.size(), 3u);
    EXPECT_EQ(world.timeouts[0], driver::kCommandTimeout);
    EXPECT_GT(world.timeouts[1].count(), 0);
    EXPECT_LE(world.timeouts[1].count(), 300);
    EXPECT_EQ(world.timeouts[2], driver::kCommandTimeout);
}

TEST(ReadOnceScopePrograms, NoProgramStartsOnceTheCallsTimeIsUp) {
    RecordingPrograms world(ProgramRun{ProgramEnd::Exited, 0, "ok"});
    ScopedOutsideWorld replaced(world);
    ReadOnceScope call;
    ReadOnceScope::ProgramsEndBy past(std::chrono::steady_clock::now() -
                                      std::chrono::milliseconds(1));
    const FailedReadWatch watch;
    EXPECT_EQ(runProgram({{"late"}}).end, ProgramEnd::TimedOut);
    EXPECT_TRUE(world.timeouts.empty());
    EXPECT_TRUE(watch.seen());
}

TEST(ReadOnceScopePrograms, AHangingProgramIsStoppedAtTheCallsDeadline) {
    ReadOnceScope call;
    ReadOnceScope::ProgramsEndBy soon(std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(200));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runProgram({{"sleep", "5"}}).end, ProgramEnd::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// A run that did not start or did not end counts as a read that did not happen, every time its
// answer is handed out; a program that ran and failed is an answer.
TEST(ReadOnceScopePrograms, OnlyARunWithoutAnAnswerCountsAsAFailedRead) {
    struct Row {
        ProgramEnd end;
        int status;
        bool failed;
    };
    const Row rows[] = {{ProgramEnd::Exited, 0, false},      {ProgramEnd::Exited, 1, false},
                        {ProgramEnd::NotFound, -1, false},   {ProgramEnd::Signalled, -1, false},
                        {ProgramEnd::SpawnFailed, -1, true}, {ProgramEnd::TimedOut, -1, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.end));
        RecordingPrograms world(ProgramRun{row.end, row.status, ""});
        ScopedOutsideWorld replaced(world);
        ReadOnceScope call;
        ProgramCall shared{{"lspci", "-vv"}};
        shared.sharedWithinCall = true;
        const FailedReadWatch first;
        runProgram(shared);
        EXPECT_EQ(first.seen(), row.failed);
        const FailedReadWatch lent;
        runProgram(shared);
        EXPECT_EQ(world.timeouts.size(), 1u);
        EXPECT_EQ(lent.seen(), row.failed);
    }
}

}  // namespace
}  // namespace rudovad
