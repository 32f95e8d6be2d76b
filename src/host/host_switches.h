// Two host-side switches of the internal maintenance interface; no exported function reaches
// them.
#pragma once

#include <cstdint>

namespace rudovad {

enum HostSwitchResult : int32_t {
    kSwitchOk = 0,
    kSwitchNoDevice = 3,     // no device with that BDF
    kSwitchReadFailed = 6,   // the enable flag could not be read, or the BDF is malformed
    kSwitchWriteFailed = 7,  // the enable flag could not be written
};

// A PCI address: BB:DD.F or DDDD:BB:DD.F in hexadecimal.
bool isPciAddress(const char* bdf);

// Turns on the PCI device's enable flag in sysfs unless it is on already. A text that is not
// a PCI address gives kSwitchReadFailed and touches nothing: the address becomes part of a path.
int32_t enablePciDevice(const char* bdf);

// Writes 1 (prohibit) or 0 into the driver's prohibit_umd_gtt_alloc module parameter. The
// parameter belongs to the driver; bdf only has to name a known device (null: the first one).
// Returns kSwitchNoDevice, kCommandOk, or kCommandFailed when the parameter cannot be written
// (the results the command line "echo 'N' | tee PARAMETER" gave).
int32_t setGttAllocProhibited(bool prohibit, const char* bdf);

}  // namespace rudovad
