// Devicetree installation: a copy of a flattened devicetree blob in firmware pages, fixed up
// by the firmware when it offers the fixup protocol, installed as the devicetree
// configuration table; and the root node's "compatible" of a blob.
//
// API summary
//   devicetree_install_from_memory(&state, blob)  copy, fix up, install.
//   devicetree_restore(&state)            the table before the last installation, back.
//   devicetree_get_compatible(blob)       root "compatible" (first string) or null.
//   devicetree_compatible_in(blob span)   the same over a bounded buffer.
//   devicetree_match_by_compatible(blob, compatible)
//   firmware_devicetree()                 the firmware's own devicetree table, or null.
//   dtb_is_for_this_machine(blob, hwids, entry, i)   whether a .dtbauto is this machine's.
//   install_embedded_devicetree(loaded_image, sections, &state)   .dtbauto, else .dtb.
//   install_addon_devicetrees(dt_addons, n, &state, &parameters_measured)  each add-on's
//                                         blob in turn, measured into PCR 12.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "boot/initrd-assemble.h"
#include "boot/measure.h"
#include "efi/efi.h"
#include "fundamental/uki.h"

namespace corvane {

inline constexpr uint32_t FDT_MAGIC = 0xd00dfeed;
inline constexpr size_t FDT_HEADER_SIZE = 40;
inline constexpr uint32_t FDT_BEGIN_NODE = 1;
inline constexpr uint32_t FDT_PROP = 3;
inline constexpr uint32_t FDT_NOP = 4;

// The installed copy and the table it replaced. Zero: nothing installed.
struct InstalledDevicetree {
  EFI_PHYSICAL_ADDRESS copy_address;
  UINTN page_count;
  void *previous_table;
};

// ceil(size / 4096) ACPI-reclaim pages anywhere into state->copy_address; page_count is set
// only on success. The firmware's status is returned.
[[nodiscard]] EFI_STATUS devicetree_allocate(InstalledDevicetree *state, size_t size);

// The record changes only when the copy was installed; a copy that could not be fixed up or
// installed is freed again. Firmware statuses come back unchanged. A null or empty blob halts.
[[nodiscard]] EFI_STATUS devicetree_install_from_memory(InstalledDevicetree *state, std::span<const uint8_t> dtb);

// Puts the previous table back (removing the entry when there was none) and frees the copy;
// the copy stays when the firmware refuses.
void devicetree_restore(InstalledDevicetree *state);

// Root "compatible" of a blob whose header is trusted for its totalsize (a firmware table).
// Null for a misaligned blob, a bad header or no usable property. A null blob halts.
const char *devicetree_get_compatible(const void *blob);

// The same for a blob that must lie within the span (size at least 40 and totalsize).
const char *devicetree_compatible_in(std::span<const uint8_t> blob);

// EFI_SUCCESS when the blob's root "compatible" equals compatible, EFI_NOT_FOUND when it
// differs, EFI_INVALID_PARAMETER for an unusable blob or one longer than the span.
[[nodiscard]] EFI_STATUS devicetree_match_by_compatible(std::span<const uint8_t> blob, const char *compatible);

// The firmware's devicetree configuration table (the first entry), or null.
void *firmware_devicetree();

// Whether a .dtbauto blob is the devicetree of this machine: the one whose root
// "compatible" equals the firmware devicetree's, or else the matched hardware-id entry's
// (entry may be null, hwids empty). A blob that cannot be read is logged with its index.
[[nodiscard]] bool dtb_is_for_this_machine(std::span<const uint8_t> blob, std::span<const uint8_t> hwids,
                                           const HwidsEntry *entry, size_t section_index);

// Installs the image's .dtbauto (when one was chosen) or .dtb; failures are logged.
void install_embedded_devicetree(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *sections,
                                 InstalledDevicetree *state);

// In list order: installed, then measured (tagged, PCR 12) and folded into
// parameters_measured. A failed installation is logged and skipped; a failed measurement is
// logged and ends the walk.
void install_addon_devicetrees(const NamedAddon *dt_addons, size_t n_dt_addons, InstalledDevicetree *state,
                               Measured *parameters_measured);

}  // namespace corvane
