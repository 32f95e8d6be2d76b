// The driver's per-device gpu_dynamic_info file (sysdbg.N, N the device's deviceIndex).
#pragma once

#include <cstdint>
#include <string>

namespace rudovad {

// Path of the gpu_dynamic_info file of the device with this ordinal.
std::string dynamicInfoPath(int32_t deviceIndex);

// The value of the first line of text holding key (case-sensitive, anywhere in the line) that
// has a digit: that line without its white space, from its first to its last digit. Reading
// stops at that line. False when text has no such line.
bool findDynamicInfoValue(const std::string& text, const char* key, std::string& value);

// The value of the first line holding key (case-sensitive, anywhere in the line) that has a
// digit: that line without its white space, from its first to its last digit. False when the
// file cannot be opened, no such line exists, or the value does not fit outSize with its NUL.
bool readDynamicInfoValue(const char* key, char* out, uint32_t outSize, int32_t deviceIndex);

}  // namespace rudovad
