// What the library asks the package manager about the GPU driver. Each query runs one program
// and filters its output in process, with the results of the command line written beside it.
#pragma once

#include <cstdint>
#include <string>

#include "common/result_codes.h"
#include "common/vendor_tables.h"

namespace rudovad {

// dpkg -l | grep MODULE | grep ii | grep "DESCRIPTION" | awk 'NR==1 {print $FIELD}': field 2
// is the package name, 3 its version. The result and text as a command's (host/command_runner.h).
CommandResult queryDpkgDriverField(const VendorDescriptor& vendor, size_t field, char* output,
                                   unsigned int outputSize);

// rpm -qa | grep MODULE | awk '{print $1}': the installed packages whose name holds the
// driver module name, one per line.
CommandResult queryRpmDriverPackages(const VendorDescriptor& vendor, char* output,
                                     unsigned int outputSize);

// date -d "$(dpkg-parsechangelog -l CHANGELOG | grep Date: | sed 's/Date: //')" +%Y.%m.%d:
// the date of the package's latest changelog entry in the host's local time. A changelog
// without a date gives Failed (the date command would print today's date for it).
CommandResult queryChangelogDate(const std::string& package, char* output, unsigned int outputSize);

}  // namespace rudovad
