// The device summary: one object per GPU of a fresh discovery.
#pragma once

#include "common/text_out.h"

namespace rudovad {

// Writes the summary as compact text into out (0), or returns 1 when no GPU is found. Takes
// the registry's lock.
int writeDeviceSummary(TextOut& out);

}  // namespace rudovad
