#include "options.h"

namespace rudovad::query {

namespace {

// "--library" is accepted as the long spelling of "--lib".
bool isLibOption(const std::string& arg) {
    return arg == "--lib" || arg == "--library";
}

// The path of "--lib=PATH" or "--library=PATH"; nothing for any other argument.
std::optional<std::string> inlineLibPath(const std::string& arg) {
    for (const char* prefix : {"--lib=", "--library="}) {
        const std::string start = prefix;
        if (arg.compare(0, start.size(), start) == 0) {
            return arg.substr(start.size());
        }
    }
    return std::nullopt;
}

constexpr const char* kUsage =
    "Usage: rudovad-query [--lib PATH] [--info | --summary] [--raw]\n"
    "\n"
    "Loads librudovad.so and prints what it reports about the Quorvane Vestral GPUs of this\n"
    "machine: the protocol version, the vendor name, the information document and the device\n"
    "summary.\n"
    "\n"
    "  --lib PATH, --library PATH\n"
    "              load the library from PATH (default: ../lib/librudovad.so.1 beside this\n"
    "              program, then librudovad.so.1 from the system's library path)\n"
    "  --info      print only the information document\n"
    "  --summary   print only the device summary\n"
    "  --raw       print the documents exactly as the library returns them (compact JSON)\n"
    "  --help      print this text\n"
    "\n"
    "Exit status: 0 done, 1 no supported GPU found, 2 bad usage, 3 library cannot be loaded,\n"
    "4 the library returned no usable document.\n"
    "\n"
    "Board items (temperature, clocks, firmware version, board information) need the right to\n"
    "open /dev/mem for reading and writing (root or CAP_SYS_RAWIO); core and VPU utilisation\n"
    "need read access to debugfs (/sys/kernel/debug).\n";

bool chooseDocuments(QueryOptions& options, DocumentChoice choice, std::string& error) {
    if (options.documents != DocumentChoice::kBoth && options.documents != choice) {
        error = "--info and --summary exclude each other";
        return false;
    }
    options.documents = choice;
    return true;
}

bool setLibraryPath(QueryOptions& options, const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "--lib needs a path";
        return false;
    }
    options.libraryPath = path;
    return true;
}

}  // namespace

std::optional<QueryOptions> parseOptions(const std::vector<std::string>& args, std::string& error) {
    QueryOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool ok = true;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--raw") {
            options.raw = true;
        } else if (arg == "--info") {
            ok = chooseDocuments(options, DocumentChoice::kInfoOnly, error);
        } else if (arg == "--summary") {
            ok = chooseDocuments(options, DocumentChoice::kSummaryOnly, error);
        } else if (isLibOption(arg)) {
            if (i + 1 == args.size()) {
                error = "--lib needs a path";
                return std::nullopt;
            }
            ok = setLibraryPath(options, args[++i], error);
        } else if (const std::optional<std::string> path = inlineLibPath(arg)) {
            ok = setLibraryPath(options, *path, error);
        } else {
            error = "unknown argument: " + arg;
            ok = false;
        }
        if (!ok) {
            return std::nullopt;
        }
    }
    return options;
}

const char* usageText() {
    return kUsage;
}

}  // namespace rudovad::query
