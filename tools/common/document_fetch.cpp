/*
 * Retries a document call with a fresh, zero-filled buffer for each attempt, keeping nothing from
 * the one before. Only result 2 leads to another round; any other result, or a failure at the cap,
 * ends the loop.
 */
#include "document_fetch.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace rudovad::query {

namespace {

constexpr int kResultDone = 0;
constexpr int kResultNoGpu = 1;
constexpr int kResultBufferTooSmall = 2;

}  // namespace

FetchResult fetchDocument(DocumentFunction function, size_t firstSize, size_t capSize) {
    FetchResult result;
    // At least 1, because a size of 0 would stay 0 when doubled.
    size_t size = std::max<size_t>(firstSize, 1);
    // The library takes the length as an unsigned int.
    capSize = std::min<size_t>(std::max(capSize, size), std::numeric_limits<unsigned int>::max());
    // Changes size only when firstSize exceeds the unsigned int range; a smaller capSize was
    // already raised to firstSize.
    size = std::min(size, capSize);
    for (;;) {
        std::vector<char> buffer(size, '\0');
        result.lastCode = function(buffer.data(), static_cast<unsigned int>(size));
        if (result.lastCode == kResultDone) {
            // The library terminates the text; strnlen keeps a faulty one inside the buffer.
            result.text.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
            result.status = FetchStatus::Done;
            return result;
        }
        if (result.lastCode == kResultNoGpu) {
            result.status = FetchStatus::NoGpu;
            return result;
        }
        if (result.lastCode != kResultBufferTooSmall) {
            result.status = FetchStatus::Unexpected;
            return result;
        }
        if (size >= capSize) {
            result.status = FetchStatus::TooLarge;
            return result;
        }
        // Clamped so the cap itself gets a try: 100 with a cap of 250 runs 100, 200, 250.
        size = std::min(size * 2, capSize);
    }
}

}  // namespace rudovad::query
