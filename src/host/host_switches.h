// Two host-side switches of the internal maintenance interface; no exported function reaches
// them.
#pragma once

#include <cstdint>

#include "common/pci_function.h"
#include "common/result_codes.h"

namespace rudovad {

// A PCI address: BB:DD.F or DDDD:BB:DD.F in hexadecimal.
bool isPciAddress(const char* bdf);

// Turns on the PCI device's enable flag in sysfs unless it is on already: Ok, EnableReadFailed
// when the flag cannot be read (also for a text that is not a PCI address, which touches
// nothing: the address becomes part of a path), EnableWriteFailed when it cannot be written.
BoardResult enablePciDevice(const char* bdf);

// Writes 1 (prohibit) or 0 into the driver's prohibit_umd_gtt_alloc module parameter. The
// parameter belongs to the driver of the device's vendor. Returns Ok, or Failed when the
// parameter cannot be written (the results the command line "echo 'N' | tee PARAMETER" gave).
// Finding the device is the caller's part.
CommandResult setGttAllocProhibited(bool prohibit, const PciFunction& device);

}  // namespace rudovad
