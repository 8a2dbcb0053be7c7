// cpio archives (newc format, magic "070701") that the stub appends to the initrd: the
// matching files of one directory of the boot partition (pack_cpio), or one file given in
// memory (pack_cpio_literal). Every file lands below its target directory, whose parent
// directories get entries of their own.
//
// API summary
//   CPIO_TARGET_*                     the eight targets the stub packs into.
//   write_cpio_word(p, v)             8 lowercase hex digits; returns the position after.
//   pad4(p, start)                    zero bytes until (p - start) is a multiple of 4.
//   pack_cpio_one(name, bytes, target, &inode, &buf, &buf_size)  one file entry.
//   pack_cpio_dir(path, mode, &inode, &buf, &buf_size)  one directory entry.
//   pack_cpio_prefix(target, &inode, &buf, &buf_size)   entries of the target directory
//                                     and each of its parents (those with mode 0555).
//   pack_cpio(loaded_image, dir, take, leave_out, target, description, &archive, &measured)
//   pack_cpio_literal(data, size, target, name, &archive)
//
// Buffers are pool memory that grows to exactly its new size with each entry; the caller
// owns and frees every archive it gets. Inodes count from 1 in each archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "boot/util.h"
#include "efi/efi.h"

namespace corvane {

struct CpioTarget {
  const char *directory;   // path inside the archive, without a leading "/"
  uint32_t directory_mode;
  uint32_t file_mode;
  uint32_t measure_pcr;    // UINT32_MAX: the archive is not measured
};

inline constexpr CpioTarget CPIO_TARGET_CREDENTIALS = {".extra/credentials", 0500, 0400, 12};
inline constexpr CpioTarget CPIO_TARGET_GLOBAL_CREDENTIALS = {".extra/global_credentials", 0500, 0400, 12};
inline constexpr CpioTarget CPIO_TARGET_SYSEXT = {".extra/sysext", 0555, 0444, 13};
inline constexpr CpioTarget CPIO_TARGET_GLOBAL_SYSEXT = {".extra/global_sysext", 0555, 0444, 13};
inline constexpr CpioTarget CPIO_TARGET_CONFEXT = {".extra/confext", 0555, 0444, 12};
inline constexpr CpioTarget CPIO_TARGET_GLOBAL_CONFEXT = {".extra/global_confext", 0555, 0444, 12};
inline constexpr CpioTarget CPIO_TARGET_EXTRA = {".extra", 0555, 0444, UINT32_MAX};
inline constexpr CpioTarget CPIO_TARGET_EXTRA_SECRET = {".extra", 0555, 0400, UINT32_MAX};

inline constexpr size_t CPIO_HEADER_SIZE = 110;
inline constexpr size_t CPIO_TRAILER_SIZE = 124;
// Longer file names are not packed, which bounds every header.
inline constexpr size_t CPIO_NAME_MAX = 255;

char *write_cpio_word(char *p, uint32_t v);
char *pad4(char *p, const char *start);

// EFI_LOAD_ERROR for contents of 4 GiB or more; EFI_OUT_OF_RESOURCES when the inode counter
// is exhausted or a size overflows. fname must be ASCII (a unit above 0x7f halts).
[[nodiscard]] EFI_STATUS pack_cpio_one(const char16_t *fname, std::span<const uint8_t> contents,
                                       const CpioTarget &target, uint32_t *inode_counter, void **cpio_buffer,
                                       size_t *cpio_buffer_size);
[[nodiscard]] EFI_STATUS pack_cpio_dir(const char *path, uint32_t access_mode, uint32_t *inode_counter,
                                       void **cpio_buffer, size_t *cpio_buffer_size);
[[nodiscard]] EFI_STATUS pack_cpio_prefix(const CpioTarget &target, uint32_t *inode_counter, void **cpio_buffer,
                                          size_t *cpio_buffer_size);

// Packs every file of dropin_dir (null: the image's drop-in directory) whose name ends in
// match_suffix (ASCII case ignored) and not in exclude_suffix (may be null), in code-unit
// order, and measures the archive into target.measure_pcr with the description.
// Skipped: names starting with ".", directories, non-ASCII names and names longer than
// CPIO_NAME_MAX units; files that cannot be read (with a warning).
// Nothing to pack (no device, no file system, no drop-in directory, no such directory, no
// matching name) is success with an empty archive and measured false. Other failures are
// logged and returned with the outputs untouched; a failed measurement discards the
// archive, so an archive meant to be measured is never handed out unmeasured.
[[nodiscard]] EFI_STATUS pack_cpio(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const char16_t *dropin_dir,
                                   const char16_t *match_suffix, const char16_t *exclude_suffix,
                                   const CpioTarget &target, const char16_t *description, iovec *ret_buffer,
                                   bool *ret_measured);

// One file in memory, for the unmeasured ".extra" targets. It also packs the boot secret,
// so every intermediate buffer it lets go is wiped first.
[[nodiscard]] EFI_STATUS pack_cpio_literal(std::span<const uint8_t> file, const CpioTarget &target,
                                           const char16_t *target_filename, iovec *ret_buffer);

}  // namespace corvane
