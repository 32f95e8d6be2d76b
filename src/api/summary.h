// The device summary: one object per GPU of a fresh discovery.
#pragma once

#include <string>

namespace rudovad {

// The summary as compact text (0), or 1 when no GPU is found. Takes the registry's lock.
int buildDeviceSummary(std::string& out);

}  // namespace rudovad
