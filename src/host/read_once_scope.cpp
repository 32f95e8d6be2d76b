#include "host/read_once_scope.h"

#include <algorithm>

#include "common/driver_contract.h"
#include "common/failed_reads.h"

namespace rudovad {

namespace {

// Per thread: calls of the library are serialised, but the library's own tests and tools may
// read from several threads at once.
// The library is loaded with dlopen: this pointer lives in the static TLS the C library keeps
// spare for such libraries, not in a dynamically allocated block, which LeakSanitizer cannot
// scan at exit and which costs a lookup on every access.
thread_local ReadOnceScope* innermostScope __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local uint64_t callsOpened __attribute__((tls_model("initial-exec"))) = 0;

}  // namespace

FileAnswers::Answer& FileAnswers::slot(const char* path) {
    const std::string_view wanted(path);
    if (last_ != nullptr) {
        if (last_->path == wanted) {
            return *last_;
        }
        if (last_->next != nullptr && last_->next->path == wanted) {
            last_ = last_->next;
            return *last_;
        }
    }
    Answer* answer = nullptr;
    if (auto known = byPath_.find(wanted); known != byPath_.end()) {
        answer = known->second;
    } else {
        // The key views the path the answer keeps, which keeps its place while answers are
        // added.
        answer = &answers_.emplace_back();
        answer->path.assign(wanted);
        byPath_.emplace(answer->path, answer);
    }
    if (last_ != nullptr) {
        last_->next = answer;
    }
    last_ = answer;
    return *answer;
}

void FileAnswers::markAsked(Answer& answer) {
    if (!answer.asked) {
        answer.asked = true;
        ++askedCount_;
    }
}

void FileAnswers::endCall() {
    last_ = nullptr;
    if (askedCount_ != answers_.size()) {
        dropUnasked();
    }
    askedCount_ = 0;
    for (Answer& answer : answers_) {
        answer.asked = false;
        answer.callsAsking = answer.callsAsking < 2 ? answer.callsAsking + 1 : 2;
        answer.known = false;
        answer.read = false;
        answer.failed = false;
        answer.numberKnown = false;
        answer.number = 0;
        answer.text.clear();
    }
}

void FileAnswers::dropUnasked() {
    // A path the call did not ask for is dropped: a machine whose files changed does not keep
    // the old ones. The rest move into a deque of their own, so every key is made again, and
    // no answer names a dropped one as its next.
    std::deque<Answer> kept;
    for (Answer& answer : answers_) {
        if (answer.asked) {
            kept.push_back(std::move(answer));
            kept.back().next = nullptr;
        }
    }
    answers_ = std::move(kept);
    byPath_.clear();
    for (Answer& answer : answers_) {
        byPath_.emplace(answer.path, &answer);
    }
}

ReadOnceScope::ReadOnceScope() : ownFiles_(std::make_unique<FileAnswers>()), files_(*ownFiles_) {
    open();
}

ReadOnceScope::ReadOnceScope(FileAnswers& kept) : files_(kept) {
    open();
}

void ReadOnceScope::open() {
    outer_ = innermostScope;
    callNumber_ = outer_ != nullptr ? outer_->callNumber_ : ++callsOpened;
    // A nested scope belongs to the same call: it keeps the call's start and deadline.
    started_ = outer_ != nullptr ? outer_->started_ : std::chrono::steady_clock::now();
    programsEnd_ = outer_ != nullptr ? outer_->programsEnd_ : started_ + driver::kCallTimeLimit;
    innermostScope = this;
}

ReadOnceScope::~ReadOnceScope() {
    innermostScope = outer_;
    files_.endCall();
}

ReadOnceScope* ReadOnceScope::active() {
    return innermostScope;
}

uint64_t ReadOnceScope::callNumber() {
    return innermostScope != nullptr ? innermostScope->callNumber_ : 0;
}

void ReadOnceScope::readAnswer(FileAnswers::Answer& answer, const FileReader& read) {
    const FailedReadWatch watch;
    answer.known = true;
    answer.numberKnown = false;
    answer.read = read(answer.path, answer.text);
    answer.failed = watch.seen();
}

void ReadOnceScope::readSteadyFilesAhead(const FileReader& read) {
    // Every path the last two calls both asked for, not yet answered in this one.
    for (FileAnswers::Answer& answer : files_.answers_) {
        if (answer.callsAsking >= 2 && !answer.known) {
            readAnswer(answer, read);
        }
    }
}

FileAnswers::Answer& ReadOnceScope::answerFor(const char* path, const FileReader& read) {
    FileAnswers::Answer& answer = files_.slot(path);
    files_.markAsked(answer);
    if (!answer.known) {
        readAnswer(answer, read);
    } else if (answer.failed) {
        // Each reader of a lent answer learns that the read did not happen.
        noteFailedRead();
    }
    return answer;
}

bool ReadOnceScope::readFile(const char* path, const std::string*& text, const FileReader& read) {
    const FileAnswers::Answer& answer = answerFor(path, read);
    text = &answer.text;
    return answer.read;
}

bool ReadOnceScope::readFile(const std::string& path, const std::string*& text,
                             const FileReader& read) {
    return readFile(path.c_str(), text, read);
}

bool ReadOnceScope::fileNumber(const char* path, int64_t& number, NumberParser parse,
                               const FileReader& read) {
    FileAnswers::Answer& answer = answerFor(path, read);
    if (answer.read && !answer.numberKnown) {
        answer.number = parse(answer.text);
        answer.numberKnown = true;
    }
    number = answer.read ? answer.number : 0;
    return answer.read;
}

bool ReadOnceScope::readFile(const std::string& path, std::string& text, const FileReader& read) {
    const std::string* kept = nullptr;
    const bool answered = readFile(path, kept, read);
    text = *kept;
    return answered;
}

void ReadOnceScope::forgetFile(const std::string& path) {
    files_.slot(path.c_str()).known = false;
}

ProgramRun ReadOnceScope::runProgram(const ProgramCall& call, const ProgramRunner& run) {
    CallKey key{call.argv, call.outputCap, call.timeout.count()};
    auto known = programs_.find(key);
    if (known == programs_.end()) {
        ProgramRun answer = run(call);
        known = programs_.emplace(std::move(key), std::move(answer)).first;
    }
    return known->second;
}

ReadOnceScope::ProgramsEndBy::ProgramsEndBy(Deadline deadline) : scope_(innermostScope) {
    if (scope_ != nullptr) {
        previous_ = scope_->programsEnd_;
        scope_->programsEnd_ = std::min(previous_, deadline);
    }
}

ReadOnceScope::ProgramsEndBy::~ProgramsEndBy() {
    if (scope_ != nullptr) {
        scope_->programsEnd_ = previous_;
    }
}

}  // namespace rudovad
