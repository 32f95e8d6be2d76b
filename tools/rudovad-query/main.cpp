// rudovad-query: prints what librudovad.so reports about the GPUs of this machine.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "access_check.h"
#include "document_fetch.h"
#include "document_format.h"
#include "library_loader.h"
#include "options.h"

namespace {

using namespace rudovad::query;

enum ExitCode : int {
    kExitOk = 0,
    kExitNoGpu = 1,
    kExitUsage = 2,
    kExitLoadFailed = 3,
    kExitNoDocument = 4,
};

constexpr const char* kProgram = "rudovad-query";

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return code;
}

int failNoGpu() {
    return fail(kExitNoGpu, "no supported GPU found");
}

// Fetches one document and prints it, under its title when one is given.
int printDocument(DocumentFunction function, const char* title, bool raw) {
    const FetchResult fetched = fetchDocument(function);
    switch (fetched.status) {
        case FetchStatus::kDone:
            break;
        case FetchStatus::kNoGpu:
            return failNoGpu();
        case FetchStatus::kTooLarge:
            return fail(kExitNoDocument, std::string(title) + " is larger than " +
                                             std::to_string(kBufferSizeCap >> 20) + " MiB");
        case FetchStatus::kUnexpected:
            return fail(kExitNoDocument, std::string(title) + ": unexpected result " +
                                             std::to_string(fetched.lastCode));
    }
    std::string error;
    const std::optional<std::string> text = formatDocument(fetched.text, raw, error);
    if (!text) {
        return fail(kExitNoDocument, std::string(title) + ": " + error);
    }
    std::printf("%s\n", text->c_str());
    return kExitOk;
}

int printEverything(const LibraryFunctions& library, bool raw) {
    const char* version = library.protocolVersion();
    std::printf("Protocol version: %s\n", version != nullptr ? version : "");
    const char* vendor = library.vendorName();
    if (vendor == nullptr) {
        return failNoGpu();
    }
    std::printf("Vendor: %s\n\nInformation document:\n", vendor);
    std::fflush(stdout);
    int code = printDocument(library.getInfo, "information document", raw);
    if (code != kExitOk) {
        return code;
    }
    std::printf("\nDevice summary:\n");
    std::fflush(stdout);
    return printDocument(library.getDevice, "device summary", raw);
}

int run(const std::vector<std::string>& args) {
    std::string error;
    const std::optional<QueryOptions> options = parseOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "%s: %s\n%s", kProgram, error.c_str(), usageText());
        return kExitUsage;
    }
    if (options->help) {
        std::printf("%s", usageText());
        return kExitOk;
    }
    const std::string path =
        options->libraryPath.empty()
            ? chooseDefaultLibrary(defaultLibraryCandidates(programDirectory()))
            : options->libraryPath;
    const std::optional<LoadedLibrary> library = loadLibrary(path, error);
    if (!library) {
        return fail(kExitLoadFailed, error);
    }
    for (const std::string& warning : missingRightsWarnings()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, warning.c_str());
    }
    const LibraryFunctions& functions = library->functions();
    switch (options->documents) {
        case DocumentChoice::kInfoOnly:
            return printDocument(functions.getInfo, "information document", options->raw);
        case DocumentChoice::kSummaryOnly:
            return printDocument(functions.getDevice, "device summary", options->raw);
        case DocumentChoice::kBoth:
            break;
    }
    return printEverything(functions, options->raw);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        return fail(kExitNoDocument, e.what());
    }
}
