// Assembly of the one initrd the kernel image receives: up to 14 fixed slots plus the
// microcode and initrd add-ons, put in one fixed order and concatenated (each piece padded
// to a multiple of 4) into one allocation below 4 GiB; a single piece is handed over as is.
//
// API summary
//   InitrdSlot / INITRD_SLOT_COUNT     the slots (iovec each), empty at the start of run.
//   acquire_previous_initrd(&slot)     an initrd a boot manager registered before us.
//   generate_sidecar_initrds(...)      credentials and extensions from the boot partition.
//   generate_embedded_initrds(...)     .pcrsig, .pcrpkey, .profile, .osrel as ".extra" files.
//   generate_boot_secret_initrd(...)   the boot secret as ".extra/boot-secret".
//   lookup_embedded_initrds(...)       .initrd and .ucode in place.
//   measure_named_addon(addon, tag, kind, &m)  one add-on blob into PCR 12 (also the DTB ones).
//   measure_and_append_ucode_addons / append_initrd_slots / measure_and_append_initrd_addons
//                                      the piece list, in its final order.
//   collect_initrd_pieces(...)         all of the above in run's order.
//   combine_initrds(pieces, n, slots, &pages, &initrd)  one initrd from the pieces.
//   free_initrd_slots(slots)           frees the slot buffers (not 0 and 2, which are in the
//                                      image); the boot-secret archive is wiped first.
//   free_combined_initrd(&pages)       wipes and frees the combined pages.
//
// The piece list is a pool array of iovec grown one entry at a time; its entries point
// into the slots, the add-on blobs or the image and own nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boot/measure.h"
#include "boot/util.h"
#include "efi/efi.h"
#include "fundamental/uki.h"

namespace corvane {

enum InitrdSlot : size_t {
  INITRD_SLOT_UCODE = 0,               // .ucode, in place
  INITRD_SLOT_PREVIOUS = 1,            // registered before the stub; pool copy
  INITRD_SLOT_EMBEDDED = 2,            // .initrd, in place
  INITRD_SLOT_CREDENTIALS = 3,         // the rest: archives in pool memory
  INITRD_SLOT_GLOBAL_CREDENTIALS = 4,
  INITRD_SLOT_SYSEXT = 5,
  INITRD_SLOT_GLOBAL_SYSEXT = 6,
  INITRD_SLOT_CONFEXT = 7,
  INITRD_SLOT_GLOBAL_CONFEXT = 8,
  INITRD_SLOT_PCRSIG = 9,
  INITRD_SLOT_PCRPKEY = 10,
  INITRD_SLOT_OSREL = 11,
  INITRD_SLOT_PROFILE = 12,
  INITRD_SLOT_BOOT_SECRET = 13,
  INITRD_SLOT_COUNT = 14,
};

inline constexpr size_t BOOT_SECRET_SIZE = 32;

// One section taken from an add-on file, with the add-on's file name.
struct NamedAddon {
  char16_t *filename;
  void *blob;
  size_t blob_size;
};

// Frees every entry's file name and blob, then the array. A null array needs n == 0.
void named_addon_free_array(NamedAddon *array, size_t n);

// Measures one add-on's blob into PCR 12 under tag and folds the answer into
// parameters_measured; false, with "Unable to extend PCR 12 with <kind> addon ..." logged,
// when the extend failed (the caller then stops taking add-ons of that kind).
[[nodiscard]] bool measure_named_addon(const NamedAddon &addon, uint32_t tag, const char *kind,
                                       Measured *parameters_measured);

// Never fails the boot: nothing registered is a debug message, a failed read a warning.
void acquire_previous_initrd(iovec *ret_previous);

// Slots 3-8 (six pack_cpio calls). Credentials fold into parameters_measured; the two
// system-extension archives set sysext_measured and the two configuration-extension
// archives confext_measured (MEASURED_NOTHING_YET when neither call succeeded, else the
// answers ANDed).
void generate_sidecar_initrds(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, iovec *initrds,
                              Measured *parameters_measured, Measured *sysext_measured, Measured *confext_measured);

// Slots 9-12 from the sections that are present. Statuses are ignored.
void generate_embedded_initrds(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *sections,
                               iovec *initrds);

// Slot 13 unless the secret is all zero (none was derived).
void generate_boot_secret_initrd(const uint8_t secret[BOOT_SECRET_SIZE], iovec *initrds);

// Slots 2 (.initrd) and 0 (.ucode), each in place when present.
void lookup_embedded_initrds(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *sections,
                             iovec *initrds);

// From the last add-on to the first, each measured into PCR 12 and appended when not empty.
// A failed measurement is logged and drops that add-on and all before it in the list.
void measure_and_append_ucode_addons(const NamedAddon *ucode_addons, size_t n_ucode_addons,
                                     Measured *parameters_measured, iovec **all_initrds, size_t *n_all_initrds);
// Used slots in index order.
void append_initrd_slots(const iovec *initrds, iovec **all_initrds, size_t *n_all_initrds);
// In list order; a failed measurement drops that add-on and the rest.
void measure_and_append_initrd_addons(const NamedAddon *initrd_addons, size_t n_initrd_addons,
                                      Measured *parameters_measured, iovec **all_initrds, size_t *n_all_initrds);

// Run's step 17: the slots filled and the piece list built, in this order.
struct InitrdSources {
  const EFI_LOADED_IMAGE_PROTOCOL *loaded_image;
  const SectionExtent *sections;
  const uint8_t *boot_secret;  // BOOT_SECRET_SIZE bytes
  const NamedAddon *ucode_addons;
  size_t n_ucode_addons;
  const NamedAddon *initrd_addons;
  size_t n_initrd_addons;
};
void collect_initrd_pieces(const InitrdSources &sources, iovec *initrds, Measured *parameters_measured,
                           Measured *sysext_measured, Measured *confext_measured, iovec **all_initrds,
                           size_t *n_all_initrds);

// No piece: an empty initrd. One piece: that piece, no copy, the slots untouched. Several:
// one copy into loader-data pages (below 4 GiB when such pages are free), each piece padded
// with zeros to a multiple of 4, then free_initrd_slots(initrds). EFI_OUT_OF_RESOURCES when
// the total overflows; an allocation failure halts. *ret_pages holds the pages (if any).
[[nodiscard]] EFI_STATUS combine_initrds(const iovec *pieces, size_t n_pieces, iovec *initrds, Pages *ret_pages,
                                         iovec *ret_initrd);

// Harmless to call twice.
void free_initrd_slots(iovec *initrds);

void free_combined_initrd(Pages *pages);

}  // namespace corvane
