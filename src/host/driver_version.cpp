#include "host/driver_version.h"

#include "common/bounded.h"
#include "common/failed_reads.h"
#include "common/vendor_tables.h"
#include "host/command_runner.h"
#include "host/package_queries.h"

namespace rudovad {

namespace {

DriverVersionCache& driverVersionCache() {
    static DriverVersionCache cache;
    return cache;
}

constexpr size_t kDpkgVersionField = 3;

}  // namespace

bool readDriverVersion(char* output, uint32_t outSize, const PciFunction& device) {
    DriverVersionCache& cache = driverVersionCache();
    if (cache.found) {
        copyText(output, outSize, cache.text.c_str());
        return true;
    }
    // Only a version found is kept: a package manager that failed once is asked again on the
    // next request.
    const VendorDescriptor& vendor = vendorTable[static_cast<size_t>(device.vendorIndex)];
    const FailedReadWatch lookup;
    boundedFill(output, outSize, 0);
    if (queryDpkgDriverField(vendor, kDpkgVersionField, output, outSize) != CommandResult::Ok ||
        output[0] == '\0') {
        boundedFill(output, outSize, 0);
        if (queryRpmDriverPackages(vendor, output, outSize) != CommandResult::Ok ||
            output[0] == '\0') {
            return false;
        }
    }
    // An answer of rpm after a dpkg that did not run is not kept: dpkg may know better.
    if (!lookup.seen()) {
        cache.found = true;
        cache.text = output;
    }
    return true;
}

void forgetDriverVersion() {
    driverVersionCache() = DriverVersionCache{};
}

}  // namespace rudovad
