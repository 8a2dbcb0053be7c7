// Starting the kernel image carried in .zorva: by our own PE loader, by the firmware's
// LoadImage/StartImage under Secure Boot with shim, or through the EFI hand-over protocol
// (zorva_x86.h) when the PE header declares no usable entry.
//
// API summary
//   zorva_exec(parent, cmdline, kernel, initrd)   the start; returns only on failure or when
//                                                 the kernel image came back, undoing
//                                                 everything it did.
//   pe_kernel_info(kernel, &info)                 the kernel image's PE facts.
//   pe_kernel_check_no_relocation(kernel)         EFI_SUCCESS without base relocations.
//   pe_kernel_check_nx_compat(kernel)             the memory-attribute protocol, when the
//                                                 image asks for NX and the firmware has it.
//   memory_mark_ro_x / memory_mark_rw_nx          one NX record made code / set back.
//   load_via_boot_services(...)                   the LoadImage path.
//   validate_payload(...)                         the SecurityValidator for the kernel image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "boot/util.h"
#include "efi/efi.h"
#include "efi/memory-attribute.h"
#include "efi/memory-device-path.h"

namespace corvane {

// The facts pe_kernel_info reads; entry points are relative to the image base.
struct KernelPeInfo {
  uint32_t entry_point;         // AddressOfEntryPoint; 0 for machine type 0
  uint32_t compat_entry_point;  // the x86-64 .compat record's entry; 0 for an x86-64 image
  uint32_t image_size;          // SizeOfImage
  uint32_t section_alignment;   // SectionAlignment, or 4096 when not a power of two
};

// The kernel image's file path on both PE paths: its bytes as a memory-mapped device.
struct __attribute__((packed)) KernelDevicePath {
  MEMMAP_DEVICE_PATH memmap;
  EFI_DEVICE_PATH end;
};
static_assert(sizeof(KernelDevicePath) == 28);

// What validate_payload accepts: exactly these bytes, named by exactly this path.
struct ValidationContext {
  const void *addr;
  size_t len;
  const EFI_DEVICE_PATH *device_path;
};

// A range made read-only and executable, 4 KiB aligned at both ends.
struct NxRecord {
  EFI_PHYSICAL_ADDRESS start;
  uint64_t length;
};

// parent_image must not be null, kernel must be set and initrd valid (empty when there is
// none); cmdline may be null (the kernel image then gets empty load options).
[[nodiscard]] EFI_STATUS zorva_exec(EFI_HANDLE parent_image, const char16_t *cmdline, const iovec &kernel,
                                    const iovec &initrd);

// EFI_SUCCESS with *ret_info written; EFI_UNSUPPORTED when no PE entry is usable (image
// version 0, or machine type 0 without an x86-64 .compat record); EFI_LOAD_ERROR for a
// broken header or an entry at or beyond SizeOfImage.
[[nodiscard]] EFI_STATUS pe_kernel_info(std::span<const uint8_t> kernel, KernelPeInfo *ret_info);

// EFI_LOAD_ERROR for unreadable headers (silently) and for base relocations (logged).
[[nodiscard]] EFI_STATUS pe_kernel_check_no_relocation(std::span<const uint8_t> kernel);

// Null when the image does not declare NX_COMPAT or the firmware lacks the protocol.
EFI_MEMORY_ATTRIBUTE_PROTOCOL *pe_kernel_check_nx_compat(std::span<const uint8_t> kernel);

// Statuses are the firmware's; each failure is logged.
[[nodiscard]] EFI_STATUS memory_mark_ro_x(EFI_MEMORY_ATTRIBUTE_PROTOCOL *memory_proto, const NxRecord &record);
EFI_STATUS memory_mark_rw_nx(EFI_MEMORY_ATTRIBUTE_PROTOCOL *memory_proto, const NxRecord &record);

[[nodiscard]] EFI_STATUS load_via_boot_services(EFI_HANDLE parent_image, const char16_t *cmdline, const iovec &kernel,
                                                const iovec &initrd, EFI_DEVICE_PATH *device_path,
                                                uint32_t compat_entry_point);

// context points to a ValidationContext and must not be null.
bool validate_payload(const void *context, const EFI_DEVICE_PATH *device_path, const void *file_buffer,
                      size_t file_size);

}  // namespace corvane
