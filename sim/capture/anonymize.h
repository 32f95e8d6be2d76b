// Makes a capture fit to share: serial numbers, part numbers and (when asked) PCI addresses are
// replaced by stand-ins wherever they stand (information blocks, raw outputs, driver files, the
// stored documents), and the information blocks' CRCs are recomputed, so the replay still accepts
// them and the stored documents still match it.
#pragma once

#include <string>

#include "sim/capture/capture_file.h"

namespace rudovad::sim {

// A stand-in of the same length and shape as text (a digit for a digit, a capital for a
// capital, a small letter for a small letter, every other character kept), taken from the
// SHA-256 of kind and text: the same input always gives the same stand-in. It differs from
// text whenever text has a letter or digit.
std::string standInText(const std::string& kind, const std::string& text);

// A stand-in PCI address for "DDDD:BB:DD.F": the domain and function kept, bus and device
// from the SHA-256 of the original bus and device, so a card's functions stay together.
std::string standInAddress(const std::string& bdf);

// Replaces serial and part numbers in place, and the PCI addresses too when addresses is true,
// and marks the capture anonymized. The addresses stay by default: a fault may depend on them,
// and they say little about whose machine it is. Throws std::runtime_error when a block cannot
// be rewritten.
void anonymizeCapture(Capture& capture, bool addresses);

}  // namespace rudovad::sim
