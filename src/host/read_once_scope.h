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

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/deadline.h"
#include "host/command_runner.h"

namespace rudovad {

// The file answers of one call, found by path in constant time. An owner that makes call after
// call (the registry) keeps one and lends it to each call's scope: the answers of the last call
// keep their places and their texts' storage, emptied as the call ends, so a call that reads the
// same files as the one before allocates nothing for them.
class FileAnswers {
  public:
    FileAnswers() = default;
    FileAnswers(const FileAnswers&) = delete;
    FileAnswers& operator=(const FileAnswers&) = delete;

  private:
    friend class ReadOnceScope;
    struct Answer {
        std::string path;    // the key's storage
        bool asked = false;  // asked for within the current call
        // How many calls in a row, up to the current one, asked for the path (at most 2).
        uint8_t callsAsking = 0;
        bool known = false;  // answered within the current call
        bool read = false;
        bool failed = false;  // the read did not happen (common/failed_reads.h)
        bool numberKnown = false;
        int64_t number = 0;
        std::string text;
        // The answer asked for right after this one, in this call or the last: calls ask in
        // the same order, so the next path is most often found without hashing it.
        Answer* next = nullptr;
    };

    // The answer for path, made unknown when the path is new. A known path is found without
    // copying it; the path asked for last, and the one asked for after it before, are found
    // without hashing it.
    Answer& slot(const char* path);
    // Notes that the current call asked for the answer.
    void markAsked(Answer& answer);
    // Forgets every answer, keeping the places of those the call asked for.
    void endCall();
    // Drops the answers the call did not ask for.
    void dropUnasked();

    // The answers in the order their paths were first asked for, so that a call's passes over
    // all of them (reading ahead, ending the call) run through memory in order; a deque, as an
    // answer keeps its place while more are added.
    std::deque<Answer> answers_;
    // Keyed by views of each answer's own path.
    std::unordered_map<std::string_view, Answer*> byPath_;
    size_t askedCount_ = 0;  // answers the current call asked for
    Answer* last_ = nullptr;
};

class ReadOnceScope {
  public:
    ReadOnceScope();
    // A scope whose file answers live in kept, which must outlive it and serve one scope at a
    // time.
    explicit ReadOnceScope(FileAnswers& kept);
    ~ReadOnceScope();
    ReadOnceScope(const ReadOnceScope&) = delete;
    ReadOnceScope& operator=(const ReadOnceScope&) = delete;

    // The innermost scope open on this thread, or null.
    static ReadOnceScope* active();
    // A number of the call the innermost scope belongs to, the same for all its nested scopes
    // and new for every outermost one on this thread; 0 without a scope. What holds for the
    // length of one call (a file type, a size) may be remembered under it.
    static uint64_t callNumber();

    using FileReader = std::function<bool(const std::string& path, std::string& text)>;
    using ProgramRunner = std::function<ProgramRun(const ProgramCall& call)>;

    // The first answer of read for path within this scope; read is called only the first time.
    bool readFile(const std::string& path, std::string& text, const FileReader& read);
    // The same answer without a copy: text points at the kept text, which stays in place until
    // the scope ends or forgetFile(path).
    bool readFile(const std::string& path, const std::string*& text, const FileReader& read);
    bool readFile(const char* path, const std::string*& text, const FileReader& read);
    // The number parse makes of path's text (read as readFile reads it), worked out once within
    // this scope: for a file that several items read one value of. False, with number 0, when
    // the file cannot be read. One path always goes with one parse.
    using NumberParser = int64_t (*)(const std::string& text);
    bool fileNumber(const char* path, int64_t& number, NumberParser parse, const FileReader& read);
    // Reads every file that the last two calls of the lent file answers both read, before the
    // call asks for them: the call's system calls come together instead of between its work.
    // What a later readFile of such a path gets is the same as without this.
    void readSteadyFilesAhead(const FileReader& read);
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
    using CallKey = std::tuple<std::vector<std::string>, size_t, std::chrono::milliseconds::rep>;

    ReadOnceScope* outer_ = nullptr;
    uint64_t callNumber_ = 0;
    Deadline started_;
    Deadline programsEnd_;
    // Joins the thread's scopes as the innermost one.
    void open();
    // path's answer within this scope, read the first time.
    FileAnswers::Answer& answerFor(const char* path, const FileReader& read);
    static void readAnswer(FileAnswers::Answer& answer, const FileReader& read);

    std::unique_ptr<FileAnswers> ownFiles_;
    FileAnswers& files_;
    // Ordered maps: a machine of thousands of GPUs asks for thousands of listings, each found in
    // logarithmic time; an answer handed out keeps its place.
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
