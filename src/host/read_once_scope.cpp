#include "host/read_once_scope.h"

#include <algorithm>

#include "common/failed_reads.h"

namespace rudovad {

namespace {

// Per thread: calls of the library are serialised, but the library's own tests and tools may
// read from several threads at once.
// The library is loaded with dlopen: this pointer lives in the static TLS the C library keeps
// spare for such libraries, not in a dynamically allocated block, which LeakSanitizer cannot
// scan at exit and which costs a lookup on every access.
thread_local ReadOnceScope* innermostScope __attribute__((tls_model("initial-exec"))) = nullptr;

bool sameCall(const ProgramCall& a, const ProgramCall& b) {
    return a.argv == b.argv && a.outputCap == b.outputCap && a.timeout == b.timeout;
}

}  // namespace

ReadOnceScope::ReadOnceScope() : outer_(innermostScope) {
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
    auto known = std::find_if(files_.begin(), files_.end(),
                              [&](const FileAnswer& answer) { return answer.path == path; });
    if (known == files_.end()) {
        FileAnswer answer{path, false, false, {}};
        const FailedReadWatch watch;
        answer.read = read(path, answer.text);
        answer.failed = watch.seen();
        known = files_.insert(files_.end(), std::move(answer));
    } else if (known->failed) {
        // Each reader of a lent answer learns that the read did not happen.
        noteFailedRead();
    }
    text = &known->text;
    return known->read;
}

bool ReadOnceScope::readFile(const std::string& path, std::string& text, const FileReader& read) {
    const std::string* kept = nullptr;
    const bool answered = readFile(path, kept, read);
    text = *kept;
    return answered;
}

void ReadOnceScope::forgetFile(const std::string& path) {
    files_.remove_if([&](const FileAnswer& answer) { return answer.path == path; });
}

ProgramRun ReadOnceScope::runProgram(const ProgramCall& call, const ProgramRunner& run) {
    auto known = std::find_if(programs_.begin(), programs_.end(), [&](const ProgramAnswer& answer) {
        return sameCall(answer.call, call);
    });
    if (known == programs_.end()) {
        known = programs_.insert(programs_.end(), ProgramAnswer{call, run(call)});
    }
    return known->run;
}

}  // namespace rudovad
