/*
 * Turns the process's own procfs files and system limits into metric families, and describes the
 * build as one constant with labels. processFamilies reads the stat text once, has statFields
 * split it and picks numbers out by position; the boot time, the descriptor listing and getrlimit
 * supply the rest. A source that is missing or unreadable becomes an empty optional, which add
 * turns into an absent series, so one failed source costs only the series derived from it. Nothing
 * is kept between calls.
 */
#include "process_metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#ifndef RUDOVAD_VERSION
#define RUDOVAD_VERSION "unknown"
#endif

namespace rudovad::exporter {

namespace {

// Field positions in statFields (proc(5) numbers minus 3).
constexpr size_t kUserTime = 11;       // utime, field 14
constexpr size_t kSystemTime = 12;     // stime, field 15
constexpr size_t kStartTime = 19;      // starttime, field 22
constexpr size_t kVirtualBytes = 20;   // vsize, field 23
constexpr size_t kResidentPages = 21;  // rss, field 24

// A file that cannot be opened reads as empty text, which later yields no fields and no boot time
// instead of an error.
std::string readWhole(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

// An index past the end, a word that is no number and a value too large for a double all give
// nothing, so a truncated stat line loses just the values it lacks.
std::optional<double> field(const std::vector<std::string>& fields, size_t index) {
    if (index >= fields.size()) {
        return std::nullopt;
    }
    try {
        return std::stod(fields[index]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<double> bootTime(const std::string& procStat) {
    std::istringstream lines(readWhole(procStat));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("btime ", 0) == 0) {
            try {
                // The prefix is six characters long: "btime 1700000000" gives 1700000000, in
                // seconds since the epoch.
                return std::stod(line.substr(6));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

std::optional<double> openDescriptors(const std::string& procSelf) {
    DIR* directory = opendir((procSelf + "/fd").c_str());
    if (directory == nullptr) {
        return std::nullopt;
    }
    double count = 0;
    while (const dirent* entry = readdir(directory)) {
        // Skips "." and ".."; the other entries are named after descriptor numbers.
        if (entry->d_name[0] != '.') {
            count += 1;
        }
    }
    closedir(directory);
    return count - 1;  // the descriptor of the listing itself
}

// Leaves the family out when there is no value, since a 0 would read as a real measurement.
void add(std::vector<MetricFamily>& families, const char* name, const char* help, MetricType type,
         std::optional<double> value) {
    if (value) {
        families.push_back(MetricFamily{name, help, type, {{{}, *value}}});
    }
}

}  // namespace

std::vector<std::string> statFields(const std::string& stat) {
    // The last parenthesis ends the command name even when the name holds some itself: "42 (a (b)
    // c) S 1" gives "S" at 0 and "1" at 1, which are fields 3 and 4.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return {};
    }
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields;
    std::string word;
    while (rest >> word) {
        fields.push_back(word);
    }
    return fields;
}

std::vector<MetricFamily> processFamilies(const std::string& procSelf,
                                          const std::string& procStat) {
    const std::vector<std::string> fields = statFields(readWhole(procSelf + "/stat"));
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double pageSize = static_cast<double>(sysconf(_SC_PAGESIZE));
    std::optional<double> cpu;
    if (const auto user = field(fields, kUserTime), system = field(fields, kSystemTime);
        user && system && ticks > 0) {
        // Both times are in clock ticks: 250 user and 50 system ticks at 100 per second make 3
        // seconds.
        cpu = (*user + *system) / ticks;
    }
    std::optional<double> start;
    if (const auto started = field(fields, kStartTime), boot = bootTime(procStat);
        started && boot && ticks > 0) {
        // The start is counted in ticks since boot, so it needs the boot time to become a date:
        // 1700000000 plus 12345 ticks at 100 per second is 1700000123.45.
        start = *boot + *started / ticks;
    }
    std::optional<double> resident;
    if (const auto pages = field(fields, kResidentPages)) {
        // rss counts pages while vsize is already in bytes, so only this one is scaled: 2560 pages
        // of 4096 bytes are 10485760.
        resident = *pages * pageSize;
    }
    std::optional<double> maxDescriptors;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        // The soft limit is reported, as that is the one the kernel enforces; no limit becomes a
        // very large finite number.
        maxDescriptors =
            limit.rlim_cur == RLIM_INFINITY ? 1e300 : static_cast<double>(limit.rlim_cur);
    }
    std::vector<MetricFamily> families;
    add(families, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
        MetricType::Counter, cpu);
    add(families, "process_open_fds", "Number of open file descriptors.", MetricType::Gauge,
        openDescriptors(procSelf));
    add(families, "process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge,
        maxDescriptors);
    add(families, "process_virtual_memory_bytes", "Virtual memory size in bytes.",
        MetricType::Gauge, field(fields, kVirtualBytes));
    add(families, "process_resident_memory_bytes", "Resident memory size in bytes.",
        MetricType::Gauge, resident);
    add(families, "process_start_time_seconds",
        "Start time of the process since unix epoch in seconds.", MetricType::Gauge, start);
    return families;
}

// Clang is asked about first because it defines __GNUC__ too and would otherwise report itself as
// gcc.
std::string compilerName() {
#if defined(__clang__)
    return "clang " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) +
           "." + std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
    return "gcc " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
           std::to_string(__GNUC_PATCHLEVEL__);
#else
    return "unknown";
#endif
}

MetricFamily buildInfoFamily(const std::string& libraryProtocolVersion) {
    return MetricFamily{"rudovad_exporter_build_info",
                        "The exporter's build, value 1: its version, the calling protocol version "
                        "of the librudovad.so it loaded (empty before it has), and its compiler.",
                        MetricType::Gauge,
                        {{{{"version", RUDOVAD_VERSION},
                           {"protocol_version", libraryProtocolVersion},
                           {"compiler", compilerName()}},
                          1}}};
}

}  // namespace rudovad::exporter
