#include "kernel/efi-stub/placement.h"

#include "efi/dxe-services.h"
#include "efi/memory-attribute.h"
#include "kernel/boot/char-class.h"
#include "kernel/boot/kaslr-entropy.h"
#include "kernel/boot/kernel-payload.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/boot/soft-reserve.h"
#include "kernel/boot/string-ops.h"
#include "kernel/boot/unpack-kernel.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/efi32-protocols.h"
#include "kernel/efi-stub/memory-map.h"
#include "kernel/efi-stub/options.h"
#include "kernel/efi-stub/printk.h"
#include "kernel/include/setup-header.h"

namespace zorva {

namespace {

constexpr uint64_t kEfiRevision2_0 = 0x20000;
constexpr uint64_t EFI_MEMORY_HOT_PLUGGABLE = 0x100000;

// UTF-16 "American Megatrends" with its NUL: 40 bytes.
constexpr char16_t kAmiVendor[] = u"American Megatrends";
static_assert(sizeof(kAmiVendor) == 40);

bool starts_word(const char *line, const char *at) { return at == line || char_is_space(at[-1]); }

bool slot_candidate(const EFI_MEMORY_DESCRIPTOR &d) {
  if (d.Type != EfiConventionalMemory) return false;
  if (d.Attribute & EFI_MEMORY_HOT_PLUGGABLE) return false;
  if (stub_soft_reserve_enabled() && (d.Attribute & EFI_MEMORY_SP)) return false;
  return true;
}

// First slot address of a descriptor (valid when it has slots).
uint64_t first_slot(const EFI_MEMORY_DESCRIPTOR &d, uint64_t align, uint64_t alloc_min) {
  const uint64_t start = d.PhysicalStart > alloc_min ? d.PhysicalStart : alloc_min;
  return (start + align - 1) & ~(align - 1);
}

bool is_ami_v2_or_older() {
  if (stub_systab->Hdr.Revision > kEfiRevision2_0) return false;
  const CHAR16 *vendor = stub_firmware_vendor();
  return vendor && memcmp(vendor, kAmiVendor, sizeof(kAmiVendor)) == 0;
}

}  // namespace

void stub_scan_mem_override(const char *cmdline) {
  if (!cmdline) return;
  static const char *const names[] = {"mem=", "memmap=", "hugepages="};
  for (const char *name : names) {
    const char *at = strstr(cmdline, name);
    if (at && starts_word(cmdline, at)) {
      stub_mem_override_option = name;
      return;
    }
  }
}

uint64_t stub_count_slots(const EFI_MEMORY_DESCRIPTOR &d, uint64_t size, unsigned align_shift, uint64_t alloc_min,
                          uint64_t alloc_max) {
  if (!slot_candidate(d) || size == 0 || d.NumberOfPages == 0) return 0;
  // The region must not run past the top of the address space.
  if (d.NumberOfPages > (UINT64_MAX - d.PhysicalStart) / EFI_PAGE_SIZE + 1) return 0;
  const uint64_t bytes_minus_1 = (d.NumberOfPages - 1) * EFI_PAGE_SIZE + (EFI_PAGE_SIZE - 1);
  if (bytes_minus_1 > UINT64_MAX - d.PhysicalStart) return 0;

  uint64_t region_end = d.PhysicalStart + bytes_minus_1;
  if (region_end > alloc_max) region_end = alloc_max;
  if (region_end < size) return 0;

  const uint64_t align = uint64_t{1} << align_shift;
  const uint64_t start = d.PhysicalStart > alloc_min ? d.PhysicalStart : alloc_min;
  if (start > UINT64_MAX - (align - 1)) return 0;
  const uint64_t first = (start + align - 1) & ~(align - 1);
  const uint64_t last = (region_end - (size - 1)) & ~(align - 1);
  if (last < first) return 0;
  return ((last - first) >> align_shift) + 1;
}

EFI_STATUS stub_random_alloc(uint64_t size, uint64_t align, uint64_t *address, uint32_t random,
                             EFI_MEMORY_TYPE memory_type, uint64_t alloc_min, uint64_t alloc_max) {
  stub_memory_map *map = nullptr;
  EFI_STATUS status = stub_get_memory_map(&map, false);
  if (EFI_ERROR(status)) return status;

  if (align < EFI_PAGE_SIZE) align = EFI_PAGE_SIZE;
  // Slots are counted in units of the alignment's highest power of two.
  const unsigned align_shift = 63u - static_cast<unsigned>(__builtin_clzll(align));
  align = uint64_t{1} << align_shift;
  if (alloc_min == 0) alloc_min = align;
  size = (size + EFI_PAGE_SIZE - 1) & ~(EFI_PAGE_SIZE - 1);

  const uint64_t count = size ? map->map_size / map->desc_size : 0;
  uint64_t total = 0, mirrored = 0;
  for (uint64_t i = 0; i < count; i++) {
    const EFI_MEMORY_DESCRIPTOR d = stub_memory_descriptor(map->descriptors, map->desc_size, i);
    const uint64_t slots = stub_count_slots(d, size, align_shift, alloc_min, alloc_max);
    total += slots;
    if (d.Attribute & EFI_MEMORY_MORE_RELIABLE) mirrored += slots;
  }
  const bool mirror_only = mirrored != 0;
  if (mirror_only) total = mirrored;

  uint64_t target = (total * random) >> 32;
  status = EFI_OUT_OF_RESOURCES;
  for (uint64_t i = 0; total && i < count; i++) {
    const EFI_MEMORY_DESCRIPTOR d = stub_memory_descriptor(map->descriptors, map->desc_size, i);
    if (mirror_only && !(d.Attribute & EFI_MEMORY_MORE_RELIABLE)) continue;
    const uint64_t slots = stub_count_slots(d, size, align_shift, alloc_min, alloc_max);
    if (target >= slots) {
      target -= slots;
      continue;
    }
    EFI_PHYSICAL_ADDRESS a = first_slot(d, align, alloc_min) + target * align;
    status = fw_allocate_pages(AllocateAddress, memory_type, size / EFI_PAGE_SIZE, &a);
    if (!EFI_ERROR(status)) *address = a;
    break;
  }
  (void)fw_free_pool(map);
  return status;
}

EFI_STATUS stub_unprotect_range(uint64_t start, uint64_t size) {
  const uint64_t rounded_start = start & ~(EFI_PAGE_SIZE - 1);
  const uint64_t rounded_end = (start + size + EFI_PAGE_SIZE - 1) & ~(EFI_PAGE_SIZE - 1);

  if (stub_memattr_protocol) {
    EFI_STATUS status = fw_protocol_call(stub_memattr_protocol, &EFI_MEMORY_ATTRIBUTE_PROTOCOL::SetMemoryAttributes,
                                         &EfiMemoryAttribute32::SetMemoryAttributes, efi_u64(rounded_start),
                                         efi_u64(rounded_end - rounded_start), efi_u64(EFI_MEMORY_RO));
    if (EFI_ERROR(status)) {
      stub_printk("\0014WARNING: Failed to set EFI_MEMORY_RO attribute\n");
      return status;
    }
    status = fw_protocol_call(stub_memattr_protocol, &EFI_MEMORY_ATTRIBUTE_PROTOCOL::ClearMemoryAttributes,
                              &EfiMemoryAttribute32::ClearMemoryAttributes, efi_u64(rounded_start),
                              efi_u64(rounded_end - rounded_start), efi_u64(EFI_MEMORY_XP));
    if (EFI_ERROR(status)) {
      stub_printk("\0014WARNING: Failed to clear EFI_MEMORY_XP attribute\n");
      return status;
    }
    return EFI_SUCCESS;
  }

  if (!stub_dxe_services) return EFI_SUCCESS;
  for (uint64_t addr = start; addr < start + size;) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR desc{};
    EFI_STATUS status = fw_table_call(stub_dxe_services, &EFI_DXE_SERVICES::GetMemorySpaceDescriptor,
                                      &EfiDxeServices32::GetMemorySpaceDescriptor, efi_u64(addr), &desc);
    if (EFI_ERROR(status)) break;
    const uint64_t next = desc.BaseAddress + desc.Length;
    // A descriptor that does not move the walk forward would repeat forever.
    if (next <= addr) break;
    const bool memory = desc.GcdMemoryType == EfiGcdMemoryTypeSystemMemory ||
                        desc.GcdMemoryType == EfiGcdMemoryTypeMoreReliable;
    if (memory && (desc.Attributes & (EFI_MEMORY_RO | EFI_MEMORY_XP))) {
      const uint64_t lo = rounded_start > desc.BaseAddress ? rounded_start : desc.BaseAddress;
      const uint64_t hi = rounded_end < next ? rounded_end : next;
      status = fw_table_call(stub_dxe_services, &EFI_DXE_SERVICES::SetMemorySpaceAttributes,
                             &EfiDxeServices32::SetMemorySpaceAttributes, efi_u64(lo), efi_u64(hi - lo),
                             efi_u64(EFI_MEMORY_WB));
      if (EFI_ERROR(status)) {
        stub_printk("\0014WARNING: Unable to unprotect memory range [%08lx,%08lx]: %lx\n", lo, hi, status);
        break;
      }
    }
    addr = next;
  }
  return EFI_SUCCESS;
}

void stub_decompress_error(const char *message) { stub_printk("\0014WARNING: Decompression failed: %s\n", message); }

uint64_t stub_virtual_address(uint32_t seed_high, uint64_t kernel_total_size) {
  // A kernel larger than the window leaves only the default address.
  if (kernel_total_size >= kVirtualWindowSize) return kKernelMinAddress;
  const uint64_t offset = ((kVirtualWindowSize - kernel_total_size) * seed_high) >> 32;
  return (kKernelMinAddress + offset) & ~(kKernelAlignment - 1);
}

EFI_STATUS stub_get_random_bytes(uint64_t size, uint8_t *buffer) {
  EFI_RNG_PROTOCOL *rng = nullptr;
  EFI_STATUS status = fw_locate_protocol(&rng);
  if (EFI_ERROR(status)) return status;
  return fw_protocol_call(rng, &EFI_RNG_PROTOCOL::GetRNG, &EfiRngProtocol32::GetRNG,
                          static_cast<const EFI_GUID *>(nullptr), size, buffer);
}

EFI_STATUS stub_place_kernel(boot_params *bp, PlacedKernel *placed) {
  const payload_constants &constants = kernel_payload_constants();
  const uint64_t alloc_size = kernel_output_size();
  uint64_t virt = kKernelMinAddress;
  uint64_t seed = 0;

  if (!stub_options.nokaslr) {
    uint8_t bytes[8] = {};
    (void)stub_get_random_bytes(sizeof(bytes), bytes);
    memcpy(&seed, bytes, sizeof(seed));
    seed ^= kaslr_get_random_long("EFI");

    virt = stub_virtual_address(static_cast<uint32_t>(seed >> 32), constants.kernel_total_size);

    if (is_ami_v2_or_older()) {
      stub_printk("\0017DEBUG: AMI firmware v2.0 or older detected - disabling physical KASLR\n");
      seed &= ~uint64_t{0xffffffff};
    } else if (stub_mem_override_option) {
      stub_printk("\0016%s detected on the kernel command line - disabling physical KASLR\n",
                  stub_mem_override_option);
      seed &= ~uint64_t{0xffffffff};
    }
    bp->hdr.loadflags |= KASLR_FLAG;
  }

  uint64_t output = 0;
  const uint64_t highest = stub_native_firmware ? UINT64_MAX : 0xffffffffu;
  EFI_STATUS status = stub_random_alloc(alloc_size, kKernelAlignment, &output, static_cast<uint32_t>(seed),
                                        EfiLoaderCode, kKernelMinAddress, highest);
  if (EFI_ERROR(status)) return status;

  const uint64_t entry = unpack_kernel(output, virt, stub_decompress_error);
  if (entry == UNPACK_FAILED) {
    stub_free_pages(alloc_size, output);
    return EFI_LOAD_ERROR;
  }

  status = stub_unprotect_range(output, constants.kernel_text_size);
  if (!EFI_ERROR(status))
    status = stub_unprotect_range(output + constants.init_text_offset, constants.init_text_size);
  if (EFI_ERROR(status)) return status;

  placed->output = output;
  placed->entry_offset = entry;
  return EFI_SUCCESS;
}

}  // namespace zorva
