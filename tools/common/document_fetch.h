// Fetches one document from the library into a buffer that grows until the text fits.
#pragma once

#include <cstddef>
#include <string>

namespace rudovad::query {

using DocumentFunction = int (*)(char* buf, unsigned int len);

constexpr size_t kFirstBufferSize = 64u << 10;
constexpr size_t kBufferSizeCap = 64u << 20;

enum class FetchStatus {
    Done,
    NoGpu,       // the library found no supported GPU (result 1)
    TooLarge,    // still result 2 with a buffer of the cap
    Unexpected,  // any other result code
};

struct FetchResult {
    FetchStatus status = FetchStatus::Unexpected;
    int lastCode = 0;  // the library's result of the last call
    std::string text;
};

// Calls function with a buffer of firstSize bytes and doubles it after each result 2, up to
// capSize.
FetchResult fetchDocument(DocumentFunction function, size_t firstSize = kFirstBufferSize,
                          size_t capSize = kBufferSizeCap);

}  // namespace rudovad::query
