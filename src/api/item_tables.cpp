/*
 * Binds each output key of the two sections to a source and a slot number, as plain data. A
 * source's value picks the getter from itemGetters, and the slot then tells that getter which
 * value to return. Slots are numbered separately for each source, so slot 0 with kBoard and slot 0
 * with kHardware are different items.
 */
#include "api/item_tables.h"

#include "board/board_items.h"
#include "board/hardware_items.h"
#include "host/system_items.h"

namespace rudovad {

namespace {
constexpr ItemSource kBoard = ItemSource::Board;
constexpr ItemSource kHardware = ItemSource::HardwareInfo;
constexpr ItemSource kSystem = ItemSource::System;
}  // namespace

// Ordered by the numeric values of ItemSource: Board is 0, HardwareInfo 1, System 2. Reordering
// either one alone would send slots to the wrong getter.
const std::array<ItemGetter, 3> itemGetters = {getBoardItem, getHardwareItem, getSystemItem};

// The keys are part of the output format, spelling included.
const std::array<ItemDescriptor, 30> staticItems = {{
    {kSystem, "GPU_NAME", "", 0},
    {kSystem, "GPU_VENDOR_ID", "", 1},
    {kSystem, "GPU_DRIVER_VERSION", "", 2},
    {kHardware, "GPU_VIDEO_STORAGE_TYPE", "", 10},
    {kHardware, "GPU_VIDEO_STORAGE_CHIP", "", 8},
    {kSystem, "GPU_CHIPSET_PUBLISH_DATE", "", 3},
    {kSystem, "GPU_DRIVER_PUBLISH_DATE", "", 4},
    {kSystem, "GPU_FIRMWARE_PUBLISH_DATE", "", 5},
    {kSystem, "GPU_MANUFACTURER_NAME", "", 14},
    {kHardware, "GPU_SCREEN_INTERFACE_TYPE", "", 0},
    {kSystem, "GPU_SUPPORT_OPENGL_VERSION", "OpenGL(4.3)", kNoSlot},
    {kSystem, "GPU_SUPPORT_VULKAN_VERSION", "Vulkan(1.2)", kNoSlot},
    {kSystem, "GPU_SUPPORT_OPENCL_VERSION", "OpenCl(3.0)", kNoSlot},
    {kSystem, "GPU_BUS_INTERFACE_TYPE", "", 6},
    {kSystem, "GPU_GENERATION_PROCESS", "", 7},
    {kHardware, "GPU_VIDEO_STORAGE", "", 1},
    {kBoard, "GPU_MEMORY_BANDWIDTH", "", 0},
    {kSystem, "GPU_PIXEL_FILLRATE", "", 9},
    {kSystem, "GPU_TEXTURE_FILLRATE", "", 10},
    {kSystem, "GPU_MAX_FREQUENCY", "", 12},
    {kBoard, "GPU_DDR_NUM", "", 2},
    {kBoard, "GPU_DDR_SINGEL_SIZE", "", 3},
    {kBoard, "GPU_BUS_WIDTH", "", 4},
    {kBoard, "GPU_MEMORY_SPEED", "", 5},
    {kBoard, "GPU_FIRMWARE_VERSION", "", 6},
    {kHardware, "GPU_ODM_VERSION", "", 3},
    {kHardware, "GPU_SUBSYSTEM_ID", "", 4},
    {kHardware, "GPU_SUBSYSTEM_VENDOR", "", 5},
    {kHardware, "GPU_PN", "", 6},
    {kHardware, "GPU_SN", "", 7},
}};

// The size must match the rows: extra rows do not compile, but missing ones leave trailing entries
// with a null key. The two video storage usage items come from different sources, slot 13 of
// kSystem and slot 9 of kHardware.
const std::array<ItemDescriptor, 8> dynamicItems = {{
    {kBoard, "GPU_CURRENT_MEM_FREQUENCY", "", 11},
    {kBoard, "GPU_CURRENT_FREQUENCY", "", 12},
    {kBoard, "GPU_TEMPERATURE", "", 8},
    {kBoard, "GPU_VDDC", "", 9},
    {kBoard, "GPU_CURRENT_POWER", "", 10},
    {kSystem, "GPU_USAGE_VIDEO_STORAGE_PERCENT", "", 13},
    {kHardware, "GPU_USAGE_VIDEO_STORAGE_SIZE", "", 9},
    {kBoard, "GPU_FAN_SPEED", "", 7},
}};

}  // namespace rudovad
