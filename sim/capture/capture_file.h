// A capture: what a machine showed the library, as a machine description that the simulator
// replays, with the two documents the library returned on that machine.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sim/machine.h"
#include "sim/sandbox.h"

namespace rudovad::sim {

// One document as the library returned it: its result code and its text, byte for byte.
struct CapturedDocument {
    int result = -1;
    std::string text;
};

// What the person reporting a problem would otherwise be asked about the machine.
struct SystemFacts {
    std::string kernelRelease;  // uname -r
    std::string lockdown;       // /sys/kernel/security/lockdown, or why it cannot be read
    std::string devMem;         // how /dev/mem opened for reading and writing, or why it did not
    std::string library;        // the library's path and protocol version
};

struct Capture {
    MachineDesc machine;
    // How /dev/mem opened for the library: the replay gives the program the same access.
    MemAccess memAccess = MemAccess::ReadWrite;
    bool anonymized = false;
    bool addressesAnonymized = false;  // the PCI addresses too
    std::string tool;                  // the program and version that took it
    SystemFacts system;
    CapturedDocument info;
    CapturedDocument device;
};

// The machine description with its contents (machineWithContentsToJson) and a "capture"
// member with the rest.
nlohmann::ordered_json captureToJson(const Capture& capture);

// True when json carries a "capture" member.
bool isCaptureJson(const nlohmann::ordered_json& json);

// Throws std::invalid_argument naming the member for a description or capture member that is
// not sound.
Capture captureFromJson(const nlohmann::ordered_json& json);

// Reads a JSON file; throws std::invalid_argument when it cannot be read or is not JSON.
nlohmann::ordered_json readJsonFile(const std::string& path);

// Writes text to path through a temporary file beside it, renamed into place once complete.
// Throws std::runtime_error.
void writeFileWhole(const std::string& path, const std::string& text);

}  // namespace rudovad::sim
