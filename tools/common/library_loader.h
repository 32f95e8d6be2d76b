// Loads librudovad.so at run time and resolves its four exported functions.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rudovad.h"

namespace rudovad::query {

struct LibraryFunctions {
    decltype(&idev_protocol_version) protocolVersion = nullptr;
    decltype(&idev_get_vendor_name) vendorName = nullptr;
    decltype(&idev_get_info) getInfo = nullptr;
    decltype(&idev_get_device) getDevice = nullptr;
};

// An open library; unloading it when the last copy goes runs the library's own clean-up.
class LoadedLibrary {
  public:
    LoadedLibrary(std::shared_ptr<void> handle, LibraryFunctions functions)
        : handle_(std::move(handle)), functions_(functions) {}
    const LibraryFunctions& functions() const { return functions_; }

  private:
    std::shared_ptr<void> handle_;
    LibraryFunctions functions_;
};

// The paths tried, in order, when no --lib is given: the library installed or built beside
// the program (programDir/../lib and programDir/../<install libdir>), then the bare soname,
// which the dynamic loader looks up on the system's library path.
std::vector<std::string> defaultLibraryCandidates(const std::string& programDir);

// The first candidate that exists as a file; the bare soname when none does.
std::string chooseDefaultLibrary(const std::vector<std::string>& candidates);

// The directory of the running program, from /proc/self/exe; empty when it cannot be read.
std::string programDirectory();

// Opens the library at path and resolves the four functions. On failure returns nothing and
// puts one line naming the path and the loader's message into error.
std::optional<LoadedLibrary> loadLibrary(const std::string& path, std::string& error);

}  // namespace rudovad::query
