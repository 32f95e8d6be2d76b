// Finds out why the library may see no GPU or no driver package: a program it runs is missing
// or cannot be run. The library stays silent to its host about such things, so a tool looks
// for itself, through the same program search the library uses, and can name the package.
#pragma once

#include <string>
#include <vector>

#include "host/program_path.h"

namespace rudovad::tools {

struct NeededProgram {
    const char* name;     // as the library runs it
    const char* package;  // the Debian package that provides it
};

// The program the library finds the GPUs with.
constexpr NeededProgram kGpuLister = {"lspci", "pciutils"};
// The package managers the library asks for the driver's package; either one will do.
constexpr NeededProgram kPackageManagers[] = {{"dpkg", "dpkg"}, {"rpm", "rpm"}};

// "" when program can be run under rules; otherwise one line that says why and what to do:
// "lspci not found: install pciutils", or "lspci (/usr/bin/lspci) cannot be run: ..." for a
// file of that name that the search does not accept.
std::string programProblem(const NeededProgram& program, const SearchRules& rules);

// The same under this process's own search rules.
std::string programProblem(const NeededProgram& program);

// One warning when neither package manager can be run: the driver's version and release date
// then stay empty. Empty when one can.
std::vector<std::string> packageManagerWarnings(const SearchRules& rules);
std::vector<std::string> packageManagerWarnings();

}  // namespace rudovad::tools
