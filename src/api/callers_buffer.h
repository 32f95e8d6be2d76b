// The caller's buffer as both exported documents fill it.
#pragma once

#include "common/text_out.h"

namespace rudovad {

// Writes a document into out: 0, or 1 when no GPU is found.
using DocumentWriter = int (*)(TextOut& out);

// The document write makes, as the caller's buffer receives it: written once, the text in place
// with its zero byte and then zeros up to len (done); zeros up to len when it does not fit (too
// small) or no GPU is found. A null buf receives nothing, with the result it would have had.
int writeIntoCallersBuffer(char* buf, unsigned int len, DocumentWriter write);

}  // namespace rudovad
