/*
 * Splits a colon-separated directory list, filters its entries with stat, and probes the survivors
 * in order for a program name. A caller takes its rules from hostSearchRules and hands them to
 * findProgram, which gets its directories from vettedDirectories. No result is kept between
 * lookups, so each one checks the file system again.
 */
#include "host/program_path.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace rudovad {

namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// Root trusts only what no other user could have replaced (the idea of sudo's secure_path).
bool safeForRoot(const struct stat& info) {
    return info.st_uid == 0 && (info.st_mode & kWritableByOthers) == 0;
}

bool acceptableDirectory(const std::string& directory, bool effectiveRoot) {
    if (directory.empty() || directory.front() != '/') {
        return false;
    }
    struct stat info {};
    // stat follows symbolic links, so type, owner and mode are those of the link's target.
    if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    return !effectiveRoot || safeForRoot(info);
}

bool acceptableProgram(const std::string& path, bool effectiveRoot) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    if (effectiveRoot && !safeForRoot(info)) {
        return false;
    }
    // AT_EACCESS tests the effective user and group; without it the real ones would decide, which
    // differ in a set-user-ID process.
    return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Keeps empty pieces: "/bin::/sbin" gives "/bin", "" and "/sbin", and an empty value gives one
// empty entry.
std::vector<std::string> splitEntries(const std::string& value) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (true) {
        const size_t colon = value.find(':', start);
        entries.push_back(value.substr(start, colon - start));
        if (colon == std::string::npos) {
            return entries;
        }
        start = colon + 1;
    }
}

}  // namespace

std::vector<std::string> vettedDirectories(const SearchRules& rules) {
    // A PATH that is set but empty still counts as the host's: its single empty entry is rejected,
    // leaving no directories rather than the system ones.
    const bool useHostPath = !rules.secureExecution && rules.pathValue != nullptr;
    const std::string value = useHostPath ? rules.pathValue : kSystemSearchPath;
    std::vector<std::string> accepted;
    for (const std::string& entry : splitEntries(value)) {
        if (acceptableDirectory(entry, rules.effectiveRoot)) {
            accepted.push_back(entry);
        }
    }
    return accepted;
}

ProgramLookup findProgram(const std::string& name, const SearchRules& rules) {
    ProgramLookup lookup;
    const std::vector<std::string> directories = vettedDirectories(rules);
    for (const std::string& directory : directories) {
        if (!lookup.searchPath.empty()) {
            lookup.searchPath += ':';
        }
        lookup.searchPath += directory;
    }
    // searchPath is already filled here, so a refused name still returns it, with path empty.
    if (name.empty() || name.find('/') != std::string::npos) {
        return lookup;
    }
    for (const std::string& directory : directories) {
        std::string candidate = directory;
        // Accepted entries start with '/', so back() has a character to read; "/" yields "/name",
        // not "//name".
        if (candidate.back() != '/') {
            candidate += '/';
        }
        candidate += name;
        if (acceptableProgram(candidate, rules.effectiveRoot)) {
            lookup.path = candidate;
            break;
        }
    }
    return lookup;
}

SearchRules hostSearchRules(std::string& storage) {
    SearchRules rules;
    rules.secureExecution = getauxval(AT_SECURE) != 0;
    rules.effectiveRoot = geteuid() == 0;
    const char* path = getenv("PATH");
    if (path != nullptr) {
        // pathValue points into storage, so modifying storage afterwards can leave it dangling.
        storage = path;
        rules.pathValue = storage.c_str();
    }
    return rules;
}

}  // namespace rudovad
