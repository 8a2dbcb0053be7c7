// Add-ons: small PE files that extend the unified image without rebuilding it. Each
// carries some of .cmdline, .dtb/.dtbauto, .initrd and .ucode. They come from, in order:
// "\loader\addons" on the stub's partition, the image's own drop-in directory
// (<image path>.extra.d), and a boot loader (LoadFile2 handles on a vendor media path).
// The firmware loads, and so verifies, each one; an unsigned one found in the stub's own
// directories may still be used through trust on first use (boot/tofu.h), and is then
// measured whole into PCR 12.
//
// API summary
//   ADDON_MEDIA_VENDOR_GUID           marks a boot loader's add-on device path.
//   AddonResults                      what the add-ons give: the joined command line and
//                                     the devicetree, initrd and microcode lists.
//   load_all_addons(...)              the enrolment pass (when enrolling), then the three
//                                     sources in order.
//   load_addons / load_entry_addons   one directory / the boot loader's add-ons.
//   load_addon(...)                   one add-on: signed, or unsigned through TOFU.
//   load_addons_from_dir(...)         the add-on file names of one directory.
//   addon_is_usable(...)              has payload, is no UKI, matches our .uname.
//   addon_section_data(...)           copies one add-on's sections into the results.
//   addon_media_filename(dp)          the file name of a boot loader's add-on path.
//   enroll_all_addons / enroll_addons_dir   the enrolment walk of trust on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "boot/initrd-assemble.h"
#include "boot/measure.h"
#include "boot/name-list.h"
#include "boot/tofu.h"
#include "efi/efi.h"
#include "fundamental/uki.h"

namespace corvane {

inline constexpr EFI_GUID ADDON_MEDIA_VENDOR_GUID = {0x703430c9, 0x7b7f, 0x4ada, {0xb6, 0x47, 0x6c, 0x0e, 0xeb, 0x8b, 0xa4, 0x8f}};
inline constexpr uint16_t ADDON_MEDIA_VENDOR_NODE_LENGTH = 20;
inline constexpr const char16_t *ADDON_SUFFIX = u".addon.efi";
inline constexpr const char16_t *GLOBAL_ADDONS_DIR = u"\\loader\\addons";

// Owned by run; every list entry holds pool copies.
struct AddonResults {
  char16_t *cmdline;  // the add-ons' .cmdline texts joined by blanks, or null
  NamedAddon *dt;
  size_t n_dt;
  NamedAddon *initrd;
  size_t n_initrd;
  NamedAddon *ucode;
  size_t n_ucode;
};
void addon_results_free(AddonResults *results);

// Every failure is logged; nothing here stops the boot.
void load_all_addons(EFI_HANDLE stub_image, const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, TofuContext *tofu,
                     const char *uname, Measured *parameters_measured, AddonResults *results);

[[nodiscard]] EFI_STATUS load_addons(EFI_HANDLE stub_image, const EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
                                     const char16_t *prefix, TofuContext *tofu, Measured *parameters_measured,
                                     const char *uname, AddonResults *results);

[[nodiscard]] EFI_STATUS load_entry_addons(EFI_HANDLE stub_image, Measured *parameters_measured, const char *uname,
                                           AddonResults *results);

// root, path and tofu are null for a boot loader's add-on, which is never trusted on first
// use. EFI_SUCCESS for every outcome of the add-on itself; an error only when the loaded
// add-on has no loaded-image protocol.
[[nodiscard]] EFI_STATUS load_addon(EFI_HANDLE stub_image, const EFI_DEVICE_PATH *addon_path, const char16_t *name,
                                    EFI_FILE *root, const char16_t *path, TofuContext *tofu,
                                    Measured *parameters_measured, const char *uname, AddonResults *results);

// A missing directory adds nothing and succeeds.
[[nodiscard]] EFI_STATUS load_addons_from_dir(EFI_FILE *root, const char16_t *prefix, NameList *names);

// sections describe the add-on's bytes: file offsets when in_file, else offsets in the
// loaded image. The rejections of a UKI and of a foreign .uname log at `level`.
bool addon_is_usable(const SectionExtent *sections, std::span<const uint8_t> addon, bool in_file, const char *uname,
                     const char16_t *name, int level);

// .cmdline, then .dtbauto or else .dtb, .initrd and .ucode, each when present and inside
// the add-on's bytes.
void addon_section_data(const SectionExtent *sections, std::span<const uint8_t> addon, bool in_file,
                        const char16_t *name, AddonResults *results);

// Null unless dp is a media vendor node of ADDON_MEDIA_VENDOR_GUID (Length 20) followed
// by a file-path node holding a non-empty NUL-terminated path that does not end in a
// backslash. Points into dp: the path after its last backslash.
const char16_t *addon_media_filename(const EFI_DEVICE_PATH *dp);

int compare_addon_media(const EFI_DEVICE_PATH *a, const EFI_DEVICE_PATH *b);

void enroll_all_addons(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const char *uname, TofuContext *tofu);
void enroll_addons_dir(EFI_FILE *root, const char16_t *prefix, const char *uname, TofuContext *tofu);

}  // namespace corvane
