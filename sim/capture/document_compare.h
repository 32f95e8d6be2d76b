// Compares the documents a replay gives with those a capture stored, item by item.
#pragma once

#include <string>
#include <vector>

#include "sim/capture/capture_file.h"

namespace rudovad::sim {

// One line per difference, naming the document and the item's path with the GPU's address,
// e.g. info[0](0000:03:00.0).dynamic.GPU_TEMPERATURE: captured "52", replayed "53".
// Empty when both are the same bytes. A document that is not JSON is compared as text.
std::vector<std::string> compareDocuments(const std::string& name, const CapturedDocument& captured,
                                          const CapturedDocument& replayed);

}  // namespace rudovad::sim
