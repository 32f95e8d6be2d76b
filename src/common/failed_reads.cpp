#include "common/failed_reads.h"

namespace rudovad {

namespace {

// The library is loaded with dlopen: the counter lives in the static TLS the C library keeps
// spare for such libraries, as the per-call scopes' pointers do.
thread_local uint64_t failedReads __attribute__((tls_model("initial-exec"))) = 0;

}  // namespace

void noteFailedRead() {
    ++failedReads;
}

uint64_t failedReadCount() {
    return failedReads;
}

}  // namespace rudovad
