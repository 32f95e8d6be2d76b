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

}  // namespace

ReadOnceScope::ReadOnceScope() : outer_(innermostScope) {
    // A nested scope belongs to the same call: it keeps the call's start and deadline.
    started_ = outer_ != nullptr ? outer_->started_ : std::chrono::steady_clock::now();
    programsEnd_ = outer_ != nullptr ? outer_->programsEnd_ : started_ + driver::kCallTimeLimit;
    innermostScope = this;
}

ReadOnceScope::~ReadOnceScope() {
    innermostScope = outer_;
}

ReadOnceScope* ReadOnceScope::active() {
    return innermostScope;
}

bool ReadOnceScope::readFile(const std::string& path, const std::string*& text,
                             const FileReader& read) {
    auto known = files_.find(path);
    if (known == files_.end()) {
        FileAnswer answer{false, false, {}};
        const FailedReadWatch watch;
        answer.read = read(path, answer.text);
        answer.failed = watch.seen();
        known = files_.emplace(path, std::move(answer)).first;
    } else if (known->second.failed) {
        // Each reader of a lent answer learns that the read did not happen.
        noteFailedRead();
    }
    text = &known->second.text;
    return known->second.read;
}

bool ReadOnceScope::readFile(const std::string& path, std::string& text, const FileReader& read) {
    const std::string* kept = nullptr;
    const bool answered = readFile(path, kept, read);
    text = *kept;
    return answered;
}

void ReadOnceScope::forgetFile(const std::string& path) {
    files_.erase(path);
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
