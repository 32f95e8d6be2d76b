// One exported call's reading of the world outside the board. While a ReadOnceScope is open on a
// thread, each driver file is read and each program call marked sharedWithinCall is run at most
// once on that thread: a later read of the same path, or run of an equal call, within the scope
// gets the first answer. So one call's documents rest on one reading of each source (the status
// file serves every GPU, gpu_dynamic_info both memory items, one lspci -vv both the regions and the
// links), and nothing is kept once the call has ended.
//
// The scope also bounds the call as a whole: every program run within it ends by the call's
// deadline (driver::kCallTimeLimit after the outermost scope opened), so a program that hangs
// gets the rest of the call's time instead of a time limit of its own, and one asked for after
// the deadline does not run at all.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/deadline.h"
#include "host/command_runner.h"

namespace rudovad {

class ReadOnceScope {
  public:
    ReadOnceScope();
    ~ReadOnceScope();
    ReadOnceScope(const ReadOnceScope&) = delete;
    ReadOnceScope& operator=(const ReadOnceScope&) = delete;

    // The innermost scope open on this thread, or null.
    static ReadOnceScope* active();

    using FileReader = std::function<bool(const std::string& path, std::string& text)>;
    using ProgramRunner = std::function<ProgramRun(const ProgramCall& call)>;

    // The first answer of read for path within this scope; read is called only the first time.
    bool readFile(const std::string& path, std::string& text, const FileReader& read);
    // The same answer without a copy: text points at the kept text, which stays in place until
    // the scope ends or forgetFile(path).
    bool readFile(const std::string& path, const std::string*& text, const FileReader& read);
    // Forgets path's answer, after something was written to it.
    void forgetFile(const std::string& path);
    // The first run of an equal call (same arguments, cap, time limit) within this scope; run is
    // called only the first time.
    ProgramRun runProgram(const ProgramCall& call, const ProgramRunner& run);
    // What make() gives, made once within this scope under key: a value derived from the call's
    // reading (a listing split into its parts) that every reader of the call then shares. One
    // key always names one type.
    template <typename Value, typename Make>
    std::shared_ptr<const Value> derived(const std::string& key, Make make);

    // When the call began, and the point by which its programs must end: the call's deadline,
    // or an earlier one a ProgramsEndBy in place has set.
    Deadline started() const { return started_; }
    Deadline programsEnd() const { return programsEnd_; }

    // While it lives, the programs of the innermost scope end by deadline at the latest.
    class ProgramsEndBy {
      public:
        explicit ProgramsEndBy(Deadline deadline);
        ~ProgramsEndBy();
        ProgramsEndBy(const ProgramsEndBy&) = delete;
        ProgramsEndBy& operator=(const ProgramsEndBy&) = delete;

      private:
        ReadOnceScope* scope_;
        Deadline previous_{};
    };

  private:
    struct FileAnswer {
        bool read;
        bool failed;  // the read did not happen (common/failed_reads.h)
        std::string text;
    };
    using CallKey = std::tuple<std::vector<std::string>, size_t, std::chrono::milliseconds::rep>;

    ReadOnceScope* outer_;
    Deadline started_;
    Deadline programsEnd_;
    // Ordered maps: a machine of thousands of GPUs asks for thousands of files and listings, each
    // found in logarithmic time; an answer handed out keeps its place.
    std::map<std::string, FileAnswer> files_;
    std::map<CallKey, ProgramRun> programs_;
    std::map<std::string, std::shared_ptr<const void>> derived_;
};

template <typename Value, typename Make>
std::shared_ptr<const Value> ReadOnceScope::derived(const std::string& key, Make make) {
    auto known = derived_.find(key);
    if (known == derived_.end()) {
        known = derived_.emplace(key, std::make_shared<const Value>(make())).first;
    }
    return std::static_pointer_cast<const Value>(known->second);
}

}  // namespace rudovad
