#include "common/vendor_tables.h"

namespace rudovad {

const std::array<VendorDescriptor, 1> vendorTable = {{
    {
        /* shortName */ "qorv",
        /* vendorId */ "7e3a",
        /* statusPath */ "/sys/kernel/debug/qorv/status",
        /* coreCountPath */ "/sys/module/qorvgpu/parameters/gpu_core_num",
        // Full-width parentheses, UTF-8.
        /* manufacturer */ "Quorvane\xEF\xBC\x88ID:7e3a\xEF\xBC\x89",
        /* driverModuleName */ "qorvgpu",
        /* packageDescription */ "Quorvane Vestral",
        /* universalImageTag */ {'T', 'X', 0, 0},
        /* moduleParameterDir */ "/sys/module/qorvgpu/parameters/",
    },
}};

}  // namespace rudovad
