// kernel_info_block: read-only information for boot loaders, found through
// setup_header::kernel_info_offset. Nothing in the system reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/include/setup-data.h"

namespace zorva {

struct [[gnu::packed]] kernel_info_block {
  uint8_t magic[4];         // "ZToP"
  uint32_t size;            // the fixed part
  uint32_t size_total;      // the whole block, variable data included
  uint32_t setup_type_max;  // SETUP_INDIRECT | the highest setup_data type understood
};

static_assert(sizeof(kernel_info_block) == 16);
static_assert(offsetof(kernel_info_block, size) == 4);
static_assert(offsetof(kernel_info_block, size_total) == 8);
static_assert(offsetof(kernel_info_block, setup_type_max) == 12);

inline constexpr uint8_t KERNEL_INFO_MAGIC[4] = {'Z', 'T', 'o', 'P'};
inline constexpr uint32_t KERNEL_INFO_SIZE = sizeof(kernel_info_block);
inline constexpr uint32_t KERNEL_INFO_SETUP_TYPE_MAX = SETUP_INDIRECT | SETUP_TYPE_MAX;
static_assert(KERNEL_INFO_SETUP_TYPE_MAX == 0x8000000a);

}  // namespace zorva
