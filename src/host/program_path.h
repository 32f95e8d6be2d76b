// Where the programs the library runs come from. The host's PATH is searched, except in a
// set-user-ID or capability-raised host, where the environment is not trusted and only the
// standard system directories are. An effective root user also skips every directory and
// program that someone other than root could have changed.
#pragma once

#include <string>
#include <vector>

namespace rudovad {

// Searched in secure-execution mode and when the host has no PATH.
constexpr const char* kSystemSearchPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// What decides the search.
struct SearchRules {
    const char* pathValue = nullptr;  // the host's PATH, nullptr when it has none
    bool secureExecution = false;     // getauxval(AT_SECURE) was non-zero
    bool effectiveRoot = false;       // the effective user is root
};

struct ProgramLookup {
    std::string path;        // absolute path of the program, empty when not found
    std::string searchPath;  // the directories accepted, joined with ':' (the child's PATH)
};

// The directories of the search, in order: absolute ones only (relative and empty entries
// name the current directory, which is never searched), each an existing directory, and for
// root owned by root and writable by nobody else.
std::vector<std::string> vettedDirectories(const SearchRules& rules);

// Looks name up in the vetted directories; the first regular file the effective user may
// execute (for root: owned by root, writable by nobody else) wins.
ProgramLookup findProgram(const std::string& name, const SearchRules& rules);

// The rules of this process: its PATH, its secure-execution flag and its effective user.
// The PATH value is copied into storage, which must outlive the rules.
SearchRules hostSearchRules(std::string& storage);

}  // namespace rudovad
