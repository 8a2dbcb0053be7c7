// The initrd of the EFI stub: loaded into pages of its own from the initrd media device
// path (LoadFile2) or, on the PE entries, from the files named by "initrd=", measured
// into PCR 9 and published as a configuration table.
#pragma once

#include <cstdint>

#include "efi/efi.h"

namespace zorva {

// The vendor media node that names the initrd, and the configuration table of the
// loaded initrd.
inline constexpr EFI_GUID ZORVA_EFI_INITRD_MEDIA_GUID = {
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

// The initrd media device path: vendor media node and end node, 24 bytes.
struct [[gnu::packed]] InitrdMediaDevicePath {
  uint8_t vendor_header[4];  // 04 03 14 00
  EFI_GUID vendor_guid;
  uint8_t end_header[4];     // 7f ff 04 00
};
static_assert(sizeof(InitrdMediaDevicePath) == 24);
extern const InitrdMediaDevicePath initrd_media_device_path;

struct zorva_efi_initrd {
  uint64_t base;
  uint64_t size;
};
static_assert(sizeof(zorva_efi_initrd) == 16);

// Bytes per Read of an "initrd=" file, unless efi=nochunk.
inline constexpr uint64_t kInitrdChunkSize = 0x100000;
// Units of a file name taken from the options.
inline constexpr uint64_t kInitrdNameMax = 255;

// Loads, measures and publishes the initrd. EFI_SUCCESS with *out untouched: there is
// none (noinitrd, no media device on the hand-over entries, no "initrd=" on the PE
// entries). Errors print "Failed to load initrd" with the status and free what was
// allocated. image: the loaded image on the PE entries, null on the hand-over entries.
[[nodiscard]] EFI_STATUS stub_load_initrd(const EFI_LOADED_IMAGE_PROTOCOL *image, uint64_t soft_limit,
                                          uint64_t hard_limit, zorva_efi_initrd **out);

// Reads every file that the load options name after the option text (UTF-16, without
// NUL, option_bytes long) and concatenates them into one allocation of loader-data pages
// (below soft_limit when possible, else below hard_limit). EFI_NOT_READY when no file (or
// only empty ones) was named.
[[nodiscard]] EFI_STATUS stub_load_cmdline_files(const EFI_LOADED_IMAGE_PROTOCOL *image, const char16_t *option,
                                                 uint64_t option_bytes, uint64_t soft_limit, uint64_t hard_limit,
                                                 uint64_t *load_addr, uint64_t *load_size);

}  // namespace zorva
