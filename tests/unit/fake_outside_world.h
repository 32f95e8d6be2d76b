// An outside world answered in process, for unit tests of the code that reads it: programs
// answer from a table by their argument vector, driver files from a table by path, and physical
// memory maps nothing. Every program call and file access is recorded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/outside_world.h"

namespace rudovad::testing {

class FakeOutsideWorld final : public OutsideWorld {
  public:
    // The answer to argv; a program without one is "not found", as on a host without it.
    void answer(const std::vector<std::string>& argv, ProgramRun run) { programs_[argv] = run; }
    void answerOutput(const std::vector<std::string>& argv, const std::string& output) {
        answer(argv, ProgramRun{ProgramEnd::Exited, 0, output});
    }
    void holdFile(const std::string& path, const std::string& text) { files_[path] = text; }

    ProgramRun runProgram(const ProgramCall& call) override {
        calls.push_back(call.argv);
        const auto found = programs_.find(call.argv);
        if (found == programs_.end()) {
            return ProgramRun{ProgramEnd::NotFound, -1, ""};
        }
        return found->second;
    }
    bool readDriverFile(const std::string& path, std::string& text) override {
        reads.push_back(path);
        const auto found = files_.find(path);
        text = found == files_.end() ? std::string() : found->second;
        return found != files_.end();
    }
    bool writeDriverFile(const std::string& path, const std::string& text) override {
        writes.push_back(path);
        const auto found = files_.find(path);
        if (found == files_.end()) {
            return false;
        }
        found->second = text;
        return true;
    }
    void* mapPhysical(uint64_t, int32_t, int& descriptor) override {
        ++mappings;
        descriptor = -1;
        return nullptr;
    }
    void unmapPhysical(void*, int32_t, int) override {}

    std::vector<std::vector<std::string>> calls;  // argv of every program run, in order
    std::vector<std::string> reads;               // path of every file read, in order
    std::vector<std::string> writes;              // path of every file written, in order
    uint32_t mappings = 0;                        // physical memory mappings asked for

  private:
    std::map<std::vector<std::string>, ProgramRun> programs_;
    std::map<std::string, std::string> files_;
};

}  // namespace rudovad::testing
