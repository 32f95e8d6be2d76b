/*
 * Explains why a program cannot be run. The real search, findProgram, decides first; only when it
 * finds nothing are the same rules' directories walked again to look for a reason. An empty string
 * means "no problem" from programProblem, but "nothing to say about this path" from refusal.
 */
#include "program_check.h"

#include <sys/stat.h>
#include <unistd.h>

namespace rudovad::tools {

namespace {

// Why the search passed over path, a file of the program's name in one of its directories.
std::string refusal(const std::string& path, const SearchRules& rules) {
    struct stat info {};
    // stat follows symbolic links, so the checks below judge the target. A path that cannot be
    // examined gives no reason, and the walk goes on.
    if (stat(path.c_str(), &info) != 0) {
        return "";
    }
    if (!S_ISREG(info.st_mode)) {
        return "it is not a regular file";
    }
    // A root-owned file of mode 0775 is refused under effectiveRoot because its group may write to
    // it.
    if (rules.effectiveRoot && (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        return "root runs only programs owned by root and writable by nobody else";
    }
    // Reached by elimination, after findProgram has already turned the file down.
    return "it is not executable by this user";
}

}  // namespace

std::string programProblem(const NeededProgram& program, const SearchRules& rules) {
    if (!findProgram(program.name, rules).path.empty()) {
        return "";
    }
    for (const std::string& directory : vettedDirectories(rules)) {
        const std::string path = directory + (directory.back() == '/' ? "" : "/") + program.name;
        const std::string why = refusal(path, rules);
        // The first directory with a reason wins, in search order.
        if (!why.empty()) {
            return std::string(program.name) + " (" + path + ") cannot be run: " + why;
        }
    }
    return std::string(program.name) + " not found: install " + program.package;
}

std::string programProblem(const NeededProgram& program) {
    // A named local, so it outlives the rules built with it.
    std::string storage;
    return programProblem(program, hostSearchRules(storage));
}

std::vector<std::string> packageManagerWarnings(const SearchRules& rules) {
    std::string problems;
    for (const NeededProgram& manager : kPackageManagers) {
        const std::string problem = programProblem(manager, rules);
        // One usable manager is enough, so problems gathered so far are dropped.
        if (problem.empty()) {
            return {};
        }
        problems += (problems.empty() ? "" : "; ") + problem;
    }
    return {"warning: " + problems + ": the driver's version and release date will be empty"};
}

std::vector<std::string> packageManagerWarnings() {
    std::string storage;
    return packageManagerWarnings(hostSearchRules(storage));
}

}  // namespace rudovad::tools
