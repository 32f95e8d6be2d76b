/*
 * Answers questions about the installed driver by running one package program, narrowing its
 * captured text through in-process filters and handing the outcome to deliverOutput. A program
 * that was killed or never started ends the query as Failed before any filtering. After that the
 * last stage alone decides the result, as in a shell pipeline.
 */
#include "host/package_queries.h"

#include "common/bounded.h"
#include "common/driver_contract.h"
#include "host/command_runner.h"
#include "host/text_filters.h"

namespace rudovad {

namespace {

constexpr size_t kChangelogPathSize = 1024;

// The output of the program as the next stage of its pipeline reads it; false when the
// program was killed or could not be started.
bool pipelineStart(const ProgramCall& call, std::string& input) {
    return pipelineInput(runProgram(call), input);
}

}  // namespace

CommandResult queryDpkgDriverField(const VendorDescriptor& vendor, size_t field, char* output,
                                   unsigned int outputSize) {
    std::string listing;
    if (!pipelineStart({{"dpkg", "-l"}}, listing)) {
        return deliverOutput(CommandResult::Failed, "", output, outputSize);
    }
    // The status of the greps is not looked at, so finding no package is not a failure by itself;
    // readDriverVersion therefore tests for an empty output besides Ok.
    FilterOutput kept = grepLines(listing, vendor.driverModuleName);
    kept = grepLines(kept.text, "ii");
    kept = grepLines(kept.text, vendor.packageDescription);
    // With several matching packages the first one listed wins. Field 3 of "ii name 1.2 amd64
    // text" is 1.2.
    const FilterOutput printed = awkPrintFirstLineField(kept.text, field);
    return deliverOutput(printed.status == 0 ? CommandResult::Ok : CommandResult::Failed,
                         printed.text, output, outputSize);
}

CommandResult queryRpmDriverPackages(const VendorDescriptor& vendor, char* output,
                                     unsigned int outputSize) {
    std::string listing;
    if (!pipelineStart({{"rpm", "-qa"}}, listing)) {
        return deliverOutput(CommandResult::Failed, "", output, outputSize);
    }
    const FilterOutput kept = grepLines(listing, vendor.driverModuleName);
    // Unlike the dpkg query, this keeps a name from every matching line.
    const FilterOutput printed = awkPrintField(kept.text, 1);
    return deliverOutput(printed.status == 0 ? CommandResult::Ok : CommandResult::Failed,
                         printed.text, output, outputSize);
}

CommandResult queryChangelogDate(const std::string& package, char* output,
                                 unsigned int outputSize) {
    char changelog[kChangelogPathSize] = {};
    // A path that does not fit the buffer ends here, before the program could be given a cut one.
    if (!formatText(changelog, sizeof changelog, driver::kChangelogPathFormat, package.c_str())) {
        return deliverOutput(CommandResult::Failed, "", output, outputSize);
    }
    std::string fields;
    if (!pipelineStart({{"dpkg-parsechangelog", "-l", changelog}}, fields)) {
        return deliverOutput(CommandResult::Failed, "", output, outputSize);
    }
    const FilterOutput dateLines = sedDeleteFirst(grepLines(fields, "Date:").text, "Date: ");
    std::string date;
    if (!formatChangelogDate(dateLines.text, date)) {
        return deliverOutput(CommandResult::Failed, "", output, outputSize);
    }
    // The newline is the ending the date command would print.
    return deliverOutput(CommandResult::Ok, date + "\n", output, outputSize);
}

}  // namespace rudovad
