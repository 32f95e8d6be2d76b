// One read of the outside fails once, during the first information call (or a warm one, which
// reads ahead), at each step of that call in turn: a program that cannot be started, an open of the
// physical memory device that fails, a mapping that does not map, a driver file that cannot be
// opened for a passing reason. The failing call shows no value that rests on the failed read (""
// where there would have been one) and nothing else changes; the next call, with no summary in
// between, gives the clean machine's document: nothing of the failure was kept.
//
// The library's own code runs in this process against the simulated machine
// (tests/maintenance/machine_in_process.h), its way out replaced by one that delegates to the
// real world and fails the chosen step (common/outside_world.h). The firmware does not run, so
// every register and block reads the same at every call.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/failed_reads.h"
#include "common/outside_world.h"
#include "host/driver_version.h"
#include "include/rudovad.h"
#include "sim/machine.h"
#include "tests/maintenance/machine_in_process.h"

namespace rudovad::test {
namespace {

using Json = nlohmann::ordered_json;

enum class Step { None, ProgramStart, MemoryOpen, Mapping, DriverFile };

// The machine's world, with the machine's driver files in place of the host's, counting each
// kind of step and failing the one chosen (index counted from 0 within its kind) until
// disarmed.
class FailingStep final : public testing::ForwardingWorld {
  public:
    FailingStep(const testing::MachineInProcess& machine, Step step, int index)
        : machine_(machine), step_(step), index_(index) {}

    ProgramRun runProgram(const ProgramCall& call) override {
        if (fails(Step::ProgramStart, programs++)) {
            failedProgram = call.argv;
            return ProgramRun{ProgramEnd::SpawnFailed, -1, {}};
        }
        return enclosing().runProgram(call);
    }
    bool readDriverFile(const std::string& path, std::string& text) override {
        if (fails(Step::DriverFile, files++)) {
            // As the real reader does when no descriptor is left.
            noteFailedRead();
            text.clear();
            return false;
        }
        return realOutsideWorld().readDriverFile(machine_.machine.root() + path, text);
    }
    bool writeDriverFile(const std::string& path, const std::string& text) override {
        return realOutsideWorld().writeDriverFile(machine_.machine.root() + path, text);
    }
    void* mapPhysical(uint64_t address, int32_t size, int& descriptor) override {
        const int index = mappings++;
        if (fails(Step::Mapping, index)) {
            descriptor = -1;
            return nullptr;
        }
        if (fails(Step::MemoryOpen, index)) {
            // The real mapping, of a device that cannot be opened.
            const std::string missing = machine_.machine.root() + "/no-memory-here";
            return mapRealPhysicalMemory(missing.c_str(), address, size, descriptor);
        }
        return enclosing().mapPhysical(address, size, descriptor);
    }

    void disarm() { step_ = Step::None; }
    // Fails the chosen step from now on, counting the steps afresh.
    void arm(Step step, int index) {
        step_ = step;
        index_ = index;
        programs = 0;
        mappings = 0;
        files = 0;
    }

    int programs = 0;
    int mappings = 0;
    int files = 0;
    std::vector<std::string> failedProgram;

  private:
    bool fails(Step kind, int index) const { return step_ == kind && index == index_; }

    const testing::MachineInProcess& machine_;
    Step step_;
    int index_;
};

struct Call {
    int result = -1;
    Json document;
};

Call informationCall() {
    std::vector<char> buffer(1 << 20);
    Call call;
    call.result = idev_get_info(buffer.data(), static_cast<unsigned int>(buffer.size()));
    if (call.result == 0) {
        call.document = Json::parse(buffer.data());
    }
    return call;
}

struct TwoCalls {
    Call first;
    Call second;
    int programs = 0;  // steps of each kind in the first call
    int mappings = 0;
    int files = 0;
    std::vector<std::string> failedProgram;  // the arguments of the program that did not start
};

// One call with world's step armed, its steps counted, then one with it disarmed.
TwoCalls failingCallThenCleanOne(FailingStep& world) {
    TwoCalls run;
    run.first = informationCall();
    run.programs = world.programs;
    run.mappings = world.mappings;
    run.files = world.files;
    run.failedProgram = world.failedProgram;
    world.disarm();
    run.second = informationCall();
    return run;
}

TwoCalls twoCalls(Step step, int index) {
    testing::MachineInProcess machine(sim::defaultMachineDesc(), false);
    forgetDriverVersion();
    FailingStep world(machine, step, index);
    ScopedOutsideWorld replaced(world);
    return failingCallThenCleanOne(world);
}

// A warm call, one that reads ahead what the two calls before it read, failing the chosen step,
// and the call after it.
TwoCalls warmCalls(Step step, int index) {
    testing::MachineInProcess machine(sim::defaultMachineDesc(), false);
    forgetDriverVersion();
    FailingStep world(machine, Step::None, -1);
    ScopedOutsideWorld replaced(world);
    for (int call = 0; call < 3; ++call) {
        informationCall();
    }
    world.arm(step, index);
    return failingCallThenCleanOne(world);
}

// Every value of the failing call's document is the clean one, or "" where the clean one has
// a value; inside "vpus" a load may be its default "0". Returns how many values differ.
int expectOnlyEmptied(const Json& clean, const Json& failing, const std::string& where) {
    if (clean.is_string()) {
        if (failing == clean) {
            return 0;
        }
        const bool vpuLoad = where.find("/vpus/") != std::string::npos;
        EXPECT_TRUE(failing == "" || (vpuLoad && failing == "0")) << where << ": " << failing;
        return 1;
    }
    if (where.size() > 2 && where.compare(where.size() - 6, 6, "/cores") == 0) {
        return failing == clean ? 0 : 1;  // a section of its own default ([] or null)
    }
    EXPECT_EQ(clean.type(), failing.type()) << where;
    EXPECT_EQ(clean.size(), failing.size()) << where;
    if (clean.type() != failing.type() || clean.size() != failing.size()) {
        return 1;
    }
    int differing = 0;
    if (clean.is_array()) {
        for (size_t i = 0; i < clean.size(); ++i) {
            differing += expectOnlyEmptied(clean[i], failing[i], where + "/" + std::to_string(i));
        }
        return differing;
    }
    for (auto member = clean.begin(); member != clean.end(); ++member) {
        EXPECT_TRUE(failing.contains(member.key())) << where << "/" << member.key();
        if (failing.contains(member.key())) {
            differing += expectOnlyEmptied(member.value(), failing.at(member.key()),
                                           where + "/" + member.key());
        }
    }
    return differing;
}

// How many GPUs of the failing call's document differ from the clean one, each only as
// expectOnlyEmptied allows.
int gpusWithEmptiedValues(const Json& clean, const Json& failing) {
    int affected = 0;
    for (size_t gpu = 0; gpu < clean.size(); ++gpu) {
        affected +=
            expectOnlyEmptied(clean[gpu], failing[gpu], "/" + std::to_string(gpu)) > 0 ? 1 : 0;
    }
    return affected;
}

const char* nameOf(Step step) {
    switch (step) {
        case Step::ProgramStart:
            return "program start";
        case Step::MemoryOpen:
            return "physical memory open";
        case Step::Mapping:
            return "mapping";
        case Step::DriverFile:
            return "driver file open";
        case Step::None:
            break;
    }
    return "nothing";
}

// Runs check once for every read of every kind that can fail, counts[kind] of each, under a
// trace naming the one that fails.
void forEachFailingRead(const std::vector<std::pair<Step, int>>& counts,
                        const std::function<void(Step step, int index)>& check) {
    for (const auto& [step, count] : counts) {
        for (int index = 0; index < count; ++index) {
            SCOPED_TRACE(std::string(nameOf(step)) + " " + std::to_string(index) + " of " +
                         std::to_string(count) + " fails");
            check(step, index);
        }
    }
}

TEST(PassingFailures, EachFailedStepOfAFirstCallShowsEmptyItemsAndHealsOnTheNextCall) {
    const TwoCalls clean = twoCalls(Step::None, -1);
    ASSERT_EQ(clean.first.result, 0);
    ASSERT_EQ(clean.second.result, 0);
    ASSERT_EQ(clean.first.document.size(), 2u);
    // The firmware does not run: a clean machine gives the same document at every call.
    ASSERT_EQ(clean.first.document, clean.second.document);
    ASSERT_GT(clean.programs, 0);
    ASSERT_GT(clean.mappings, 0);
    ASSERT_GT(clean.files, 0);

    const std::vector<std::pair<Step, int>> counts = {{Step::ProgramStart, clean.programs},
                                                      {Step::MemoryOpen, clean.mappings},
                                                      {Step::Mapping, clean.mappings},
                                                      {Step::DriverFile, clean.files}};
    forEachFailingRead(counts, [&](Step step, int index) {
        const TwoCalls run = twoCalls(step, index);
        ASSERT_EQ(run.second.result, 0);
        EXPECT_EQ(run.second.document, clean.second.document);
        if (run.first.result != 0) {
            // Only the PCI listing itself leaves no GPU to show.
            EXPECT_EQ(step, Step::ProgramStart);
            EXPECT_EQ(index, 0);
            EXPECT_EQ(run.first.result, 1);
            return;
        }
        ASSERT_EQ(run.first.document.size(), clean.first.document.size());
        const int affectedGpus = gpusWithEmptiedValues(clean.first.document, run.first.document);
        EXPECT_GT(affectedGpus, 0) << "a failed read that shows nowhere";
        // A program or a mapping serves one GPU; a driver file such as the status file may
        // serve them all, and the verbose listing of the vendor's functions serves them all.
        const std::vector<std::string> vendorListing = {"lspci", "-vv", "-d", "7e3a:"};
        if (step == Step::ProgramStart && run.failedProgram == vendorListing) {
            EXPECT_EQ(affectedGpus, static_cast<int>(clean.first.document.size()));
        } else if (step != Step::DriverFile) {
            EXPECT_EQ(affectedGpus, 1);
        }
    });
}

// A warm call reads its files and register words ahead, before it writes: a read that does not
// happen there shows as "" in that call alone, as it does in a first call.
TEST(PassingFailures, EachFailedReadAheadOfAWarmCallShowsEmptyItemsAndHealsOnTheNextCall) {
    const TwoCalls clean = warmCalls(Step::None, -1);
    ASSERT_EQ(clean.first.result, 0);
    ASSERT_EQ(clean.second.result, 0);
    ASSERT_EQ(clean.first.document, clean.second.document);
    // A warm call runs no program and maps each board once: the words its items ask for were
    // all read ahead.
    EXPECT_EQ(clean.programs, 0);
    EXPECT_EQ(clean.mappings, static_cast<int>(clean.first.document.size()));
    ASSERT_GT(clean.files, 0);

    const std::vector<std::pair<Step, int>> counts = {{Step::MemoryOpen, clean.mappings},
                                                      {Step::Mapping, clean.mappings},
                                                      {Step::DriverFile, clean.files}};
    forEachFailingRead(counts, [&](Step step, int index) {
        const TwoCalls run = warmCalls(step, index);
        ASSERT_EQ(run.first.result, 0);
        ASSERT_EQ(run.second.result, 0);
        EXPECT_EQ(run.second.document, clean.second.document);
        ASSERT_EQ(run.first.document.size(), clean.first.document.size());
        const int affectedGpus = gpusWithEmptiedValues(clean.first.document, run.first.document);
        EXPECT_GT(affectedGpus, 0) << "a failed read that shows nowhere";
        if (step != Step::DriverFile) {
            EXPECT_EQ(affectedGpus, 1);
        }
    });
}

}  // namespace
}  // namespace rudovad::test
