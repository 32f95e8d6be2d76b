/*
 * Builds candidate paths from a program directory, picks one that is present as a file, and opens
 * a library with its entry points resolved. Choosing only looks at the file system, so a chosen
 * path can still fail in loadLibrary, which reports the reason. The function pointers are usable
 * only while some copy of the LoadedLibrary keeps the handle open.
 */
#include "library_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace rudovad::query {

namespace {

constexpr const char* kSoname = "librudovad.so.1";
constexpr const char* kBuildLibDir = "lib";
#ifndef RUDOVAD_INSTALL_LIBDIR
#define RUDOVAD_INSTALL_LIBDIR "lib"
#endif

std::string loaderMessage() {
    // dlerror clears the message as it returns it, so it is read once and kept.
    const char* message = dlerror();
    return message != nullptr ? message : "unknown loader error";
}

// Function is deduced from the field passed in, so the cast takes that field's type; the field is
// left untouched on failure.
template <typename Function>
bool resolve(void* handle, const char* name, Function& function, std::string& error) {
    dlerror();  // clear a stale message so the one read below belongs to this lookup
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        error = std::string("lacks the symbol ") + name + ": " + loaderMessage();
        return false;
    }
    function = reinterpret_cast<Function>(symbol);
    return true;
}

}  // namespace

std::vector<std::string> defaultLibraryCandidates(const std::string& programDir) {
    std::vector<std::string> candidates;
    if (!programDir.empty()) {
        const std::filesystem::path parent = std::filesystem::path(programDir).parent_path();
        candidates.push_back((parent / kBuildLibDir / kSoname).string());
        // An absolute RUDOVAD_INSTALL_LIBDIR replaces parent entirely here, as the path operator
        // does. With the fallback "lib" both paths are equal and the second is dropped.
        const std::string installed = (parent / RUDOVAD_INSTALL_LIBDIR / kSoname).string();
        if (installed != candidates.front()) {
            candidates.push_back(installed);
        }
    }
    candidates.push_back(kSoname);
    return candidates;
}

std::string chooseDefaultLibrary(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        std::error_code ignored;
        // A name without a slash is skipped: it would be tested against the current directory,
        // which is not where dlopen looks for it.
        if (candidate.find('/') != std::string::npos &&
            std::filesystem::is_regular_file(candidate, ignored)) {
            return candidate;
        }
    }
    return kSoname;
}

std::string programDirectory() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return program.parent_path().string();
}

std::optional<LoadedLibrary> loadLibrary(const std::string& path, std::string& error) {
    dlerror();
    // RTLD_NOW makes unresolved functions fail here instead of at a later call; RTLD_LOCAL keeps
    // the library's symbols out of later lookups by other libraries.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = "cannot load " + path + ": " + loaderMessage();
        return std::nullopt;
    }
    // Owned before the lookups, so the early return below also closes the handle.
    std::shared_ptr<void> owner(handle, [](void* h) { dlclose(h); });
    LibraryFunctions functions;
    std::string missing;
    if (!resolve(handle, "idev_protocol_version", functions.protocolVersion, missing) ||
        !resolve(handle, "idev_get_vendor_name", functions.vendorName, missing) ||
        !resolve(handle, "idev_get_info", functions.getInfo, missing) ||
        !resolve(handle, "idev_get_device", functions.getDevice, missing)) {
        error = path + " " + missing;
        return std::nullopt;
    }
    return LoadedLibrary(std::move(owner), functions);
}

}  // namespace rudovad::query
