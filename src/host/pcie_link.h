// The PCIe link as currently trained, from the link status line of lspci -vv.
#pragma once

#include <cstdint>
#include <string>

#include "common/pci_function.h"

namespace rudovad {

// The link text "PCIe Gen<n> x<width>" from lspci -vv output, taken from its last link status
// line. False when a link status line lacks its speed or width, or the speed is not a known
// generation (also when there is no link status line).
bool parsePcieLink(const std::string& listing, std::string& link);

// GPU_BUS_INTERFACE_TYPE: "PCIe Gen<n> x<width>". False when lspci fails, a link status line
// lacks its speed or width, or the speed is not a known generation.
bool readPcieLink(char* output, uint32_t outSize, const PciFunction& device);

}  // namespace rudovad
