#include "api/callers_buffer.h"

#include "common/bounded.h"
#include "rudovad.h"

namespace rudovad {

int writeIntoCallersBuffer(char* buf, unsigned int len, DocumentWriter write) {
    // Room for the text before its zero byte.
    TextOut out(buf, len > 0 ? len - 1 : 0);
    if (write(out) != 0) {
        boundedFill(buf, len, 0);
        return RUDOVAD_RESULT_NO_GPU;
    }
    if (len == 0 || out.overflowed()) {
        boundedFill(buf, len, 0);
        return RUDOVAD_RESULT_BUFFER_TOO_SMALL;
    }
    if (buf != nullptr) {
        // Whole-buffer writes: string functions refuse destinations above 32 KiB.
        boundedFill(buf + out.size(), len - out.size(), 0);
    }
    return RUDOVAD_RESULT_DONE;
}

}  // namespace rudovad
