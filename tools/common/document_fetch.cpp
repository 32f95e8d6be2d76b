#include "document_fetch.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "rudovad.h"

namespace rudovad::query {

FetchResult fetchDocument(DocumentFunction function, size_t firstSize, size_t capSize) {
    FetchResult result;
    size_t size = std::max<size_t>(firstSize, 1);
    // The library takes the length as an unsigned int.
    capSize = std::min<size_t>(std::max(capSize, size), std::numeric_limits<unsigned int>::max());
    size = std::min(size, capSize);
    for (;;) {
        std::vector<char> buffer(size, '\0');
        result.lastCode = function(buffer.data(), static_cast<unsigned int>(size));
        if (result.lastCode == RUDOVAD_RESULT_DONE) {
            // The library terminates the text; strnlen keeps a faulty one inside the buffer.
            result.text.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
            result.status = FetchStatus::Done;
            return result;
        }
        if (result.lastCode == RUDOVAD_RESULT_NO_GPU) {
            result.status = FetchStatus::NoGpu;
            return result;
        }
        if (result.lastCode != RUDOVAD_RESULT_BUFFER_TOO_SMALL) {
            result.status = FetchStatus::Unexpected;
            return result;
        }
        if (size >= capSize) {
            result.status = FetchStatus::TooLarge;
            return result;
        }
        size = std::min(size * 2, capSize);
    }
}

}  // namespace rudovad::query
