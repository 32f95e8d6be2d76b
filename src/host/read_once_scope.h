// One exported call's reading of the world outside the board. While a ReadOnceScope is open on a
// thread, each driver file is read and each program call marked sharedWithinCall is run at most
// once on that thread: a later read of the same path, or run of an equal call, within the scope
// gets the first answer. So one call's documents rest on one reading of each source (the status
// file serves every GPU, gpu_dynamic_info both memory items, one lspci -vv both the regions and the
// link), and nothing is kept once the call has ended.
#pragma once

#include <functional>
#include <list>
#include <string>
#include <vector>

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

  private:
    struct FileAnswer {
        std::string path;
        bool read;
        bool failed;  // the read did not happen (common/failed_reads.h)
        std::string text;
    };
    struct ProgramAnswer {
        ProgramCall call;
        ProgramRun run;
    };

    ReadOnceScope* outer_;
    std::list<FileAnswer> files_;  // a list: an answer handed out keeps its place
    std::vector<ProgramAnswer> programs_;
};

}  // namespace rudovad
