// The lowest layer of board access: typed loads and stores on physical addresses through the
// physical memory device. Every operation opens, maps, accesses, unmaps and closes; nothing
// stays open or mapped between calls, so every value read is as fresh as the read.
#pragma once

#include <cstdint>

namespace rudovad {

// Maps size bytes at physAddr (from the start of its page). Returns the address of the first
// requested byte, or null; descriptor receives the open descriptor, or -1 on failure.
void* mapPhysical(uint64_t physAddr, int32_t size, int& descriptor);
// Releases a window made by mapPhysical with the same size. Does nothing for descriptor -1.
void unmapPhysical(void* pointer, int32_t size, int descriptor);

// Single loads: 0 when the window cannot be mapped.
uint8_t readPhys8(uint64_t address);
uint16_t readPhys16(uint64_t address);
uint32_t readPhys32(uint64_t address);
uint64_t readPhys64(uint64_t address);

// Single stores: nothing is written when the window cannot be mapped.
void writePhys8(uint64_t address, uint8_t value);
void writePhys16(uint64_t address, uint16_t value);
void writePhys32(uint64_t address, uint32_t value);
void writePhys64(uint64_t address, uint64_t value);

// count elements, one load or store of the element's own width each, in ascending address
// order. A failed mapping leaves the destination untouched or writes nothing.
void readPhysArray8(uint64_t address, uint8_t* destination, uint32_t count);
void readPhysArray16(uint64_t address, uint16_t* destination, uint32_t count);
void readPhysArray32(uint64_t address, uint32_t* destination, uint32_t count);
void readPhysArray64(uint64_t address, uint64_t* destination, uint32_t count);
void writePhysArray8(uint64_t address, const uint8_t* source, uint32_t count);
void writePhysArray16(uint64_t address, const uint16_t* source, uint32_t count);
void writePhysArray32(uint64_t address, const uint32_t* source, uint32_t count);
void writePhysArray64(uint64_t address, const uint64_t* source, uint32_t count);

// Stores value into count consecutive elements.
void fillPhys8(uint64_t address, uint8_t value, int32_t count);
void fillPhys32(uint64_t address, uint32_t value, int32_t count);

}  // namespace rudovad
