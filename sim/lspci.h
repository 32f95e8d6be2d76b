// The lspci stand-in: what the simulated machine's lspci prints.
#pragma once

#include <string>

#include "sim/machine.h"

namespace rudovad::sim {

// lspci -Dn: one line per PCI function, GPUs and the others, in ascending BDF order, e.g.
// "0000:03:00.0 0300: 7e3a:a300 (rev 01)". desc.rawListing replaces it when set.
std::string lspciListing(const MachineDesc& desc);

// lspci -vv -s BDF for a GPU: header, Region lines of both memory regions, the capabilities
// with LnkCap, LnkSta and LnkSta2 lines, the kernel driver. gpu.rawVerbose replaces it when set.
// index (the GPU's position in the machine) varies the interrupt and group numbers.
std::string lspciVerbose(const GpuDesc& gpu, size_t index);

// lspci -vv -s BDF for a function that is not a supported GPU.
std::string lspciVerbose(const PciFunction& function);

// The "PCIe link" lines that a real lspci prints for the link, indented by two tabs.
std::string lspciLinkLines(const PcieLink& link);

// root/bin/lspci (or its missing stand-in) and its data under root/data/lspci. The stand-in
// answers "-Dn", "-vv -s ADDRESS" (with or without the domain; an unknown address prints
// nothing, as lspci does) and "-vv -d VENDOR:" (the verbose blocks of every function of that
// vendor, GPUs and others, in ascending address order; nothing for a vendor it does not have);
// any other arguments fail with status 1 and a message.
void writeLspci(const std::string& root, const MachineDesc& desc);

}  // namespace rudovad::sim
