// The standard process_* series every Prometheus client library exports, from /proc/self, and
// the exporter's build information.
#pragma once

#include <string>
#include <vector>

#include "exposition.h"

namespace rudovad::exporter {

// CPU seconds, resident and virtual memory, open and maximum descriptors and the start time
// of this process; a series whose source cannot be read is left out.
std::vector<MetricFamily> processFamilies(const std::string& procSelf = "/proc/self",
                                          const std::string& procStat = "/proc/stat");

// The fields of /proc/PID/stat after the command name (which may hold spaces and parentheses):
// proc(5)'s field N is at N - 3; empty when the text is not one.
std::vector<std::string> statFields(const std::string& stat);

// rudovad_exporter_build_info: the exporter's version, the protocol version of the library it
// loaded ("" before it has) and the compiler that built it.
MetricFamily buildInfoFamily(const std::string& libraryProtocolVersion);

// "gcc 12.2.0" or "clang 14.0.6".
std::string compilerName();

}  // namespace rudovad::exporter
