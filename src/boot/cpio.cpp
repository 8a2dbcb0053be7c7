// cpio newc archives of files from the boot partition or from memory.
#include "boot/cpio.h"

#include "boot/efi-files.h"
#include "boot/efi-log.h"
#include "boot/efi-string.h"
#include "boot/extra-dir.h"
#include "boot/measure.h"
#include "boot/name-list.h"
#include "fundamental/memory-util.h"
#include "fundamental/sort.h"
#include "fundamental/string-util.h"

namespace corvane {

namespace {

// The end-of-archive entry: inode 0, mode 0, nlink 1, namesize 0xB (upper case, as cpio
// writes it), the name "TRAILER!!!" with its NUL, and 3 bytes of padding.
constexpr char CPIO_TRAILER[] =
    "070701"
    "00000000"
    "00000000"
    "00000000"
    "00000000"
    "00000001"
    "00000000"
    "00000000"
    "00000000"
    "00000000"
    "00000000"
    "00000000"
    "0000000B"
    "00000000"
    "TRAILER!!!\0\0\0";
static_assert(sizeof(CPIO_TRAILER) == CPIO_TRAILER_SIZE);

constexpr uint32_t CPIO_MODE_DIRECTORY = 040000;
constexpr uint32_t CPIO_MODE_REGULAR = 0100000;
constexpr uint32_t CPIO_PARENT_MODE = 0555;

constexpr size_t align4(size_t n) { return (n + 3) & ~size_t(3); }

// ALIGN4 of n, false when it does not fit.
bool align4_safe(size_t n, size_t *ret) {
  if (n > SIZE_MAX - 3) return false;
  *ret = align4(n);
  return true;
}

char *write_cpio_header(char *p, uint32_t inode, uint32_t mode, uint32_t file_size, uint32_t name_size) {
  static constexpr char magic[] = "070701";
  memcpy(p, magic, 6);
  p += 6;
  p = write_cpio_word(p, inode);
  p = write_cpio_word(p, mode);
  p = write_cpio_word(p, 0);  // uid
  p = write_cpio_word(p, 0);  // gid
  p = write_cpio_word(p, 1);  // nlink
  p = write_cpio_word(p, 0);  // mtime
  p = write_cpio_word(p, file_size);
  p = write_cpio_word(p, 0);  // devmajor
  p = write_cpio_word(p, 0);  // devminor
  p = write_cpio_word(p, 0);  // rdevmajor
  p = write_cpio_word(p, 0);  // rdevminor
  p = write_cpio_word(p, name_size);
  return write_cpio_word(p, 0);  // check
}

// Grows the archive by n bytes; a buffer that held secret data is wiped before it goes.
void grow_buffer(void **cpio_buffer, size_t *cpio_buffer_size, size_t n, bool wipe_old) {
  if (!wipe_old) {
    *cpio_buffer = xrealloc(*cpio_buffer, *cpio_buffer_size, *cpio_buffer_size + n);
    return;
  }
  void *grown = xmalloc(*cpio_buffer_size + n);
  memcpy(grown, *cpio_buffer, *cpio_buffer_size);
  explicit_bzero_safe(*cpio_buffer, *cpio_buffer_size);
  free(*cpio_buffer);
  *cpio_buffer = grown;
}

void pack_cpio_trailer(void **cpio_buffer, size_t *cpio_buffer_size, bool wipe_old) {
  grow_buffer(cpio_buffer, cpio_buffer_size, CPIO_TRAILER_SIZE, wipe_old);
  memcpy(static_cast<char *>(*cpio_buffer) + *cpio_buffer_size, CPIO_TRAILER, CPIO_TRAILER_SIZE);
  *cpio_buffer_size += CPIO_TRAILER_SIZE;
}

void free_archive(void *buffer, size_t size, bool wipe) {
  if (wipe) explicit_bzero_safe(buffer, size);
  free(buffer);
}

// The walk's names stay within what a cpio name can hold.
static_assert(DIR_ENTRY_NAME_MAX <= CPIO_NAME_MAX);

}  // namespace

char *write_cpio_word(char *p, uint32_t v) {
  static constexpr char hex[] = "0123456789abcdef";
  assert_se(p);
  for (int shift = 28; shift >= 0; shift -= 4) *p++ = hex[(v >> shift) & 0xf];
  return p;
}

char *pad4(char *p, const char *start) {
  assert_se(p);
  assert_se(start);
  assert_se(p >= start);
  while ((p - start) % 4 != 0) *p++ = 0;
  return p;
}

namespace {

EFI_STATUS pack_cpio_one_internal(const char16_t *fname, std::span<const uint8_t> file, const CpioTarget &target,
                                  uint32_t *inode_counter, void **cpio_buffer, size_t *cpio_buffer_size,
                                  bool wipe_old) {
  assert_se(fname);
  const uint8_t *contents = file.data();
  size_t contents_size = file.size();
  assert_se(contents || contents_size == 0);
  assert_se(inode_counter);
  assert_se(cpio_buffer);
  assert_se(cpio_buffer_size);

  if (contents_size > UINT32_MAX) return EFI_LOAD_ERROR;
  if (*inode_counter == UINT32_MAX) return EFI_OUT_OF_RESOURCES;

  size_t dir_len = strlen8(target.directory);
  size_t fname_len = strlen16(fname);
  // directory, "/", name, NUL.
  size_t name_size;
  if (__builtin_add_overflow(dir_len, fname_len, &name_size) || name_size > 0xfffffffeu)
    return EFI_OUT_OF_RESOURCES;
  name_size += 2;

  size_t head, body, l;
  if (!align4_safe(CPIO_HEADER_SIZE + name_size, &head) || !align4_safe(contents_size, &body) ||
      __builtin_add_overflow(head, body, &l))
    return EFI_OUT_OF_RESOURCES;
  size_t new_size;
  if (__builtin_add_overflow(*cpio_buffer_size, l, &new_size)) return EFI_OUT_OF_RESOURCES;

  grow_buffer(cpio_buffer, cpio_buffer_size, l, wipe_old);
  char *start = static_cast<char *>(*cpio_buffer);
  char *a = start + *cpio_buffer_size;

  a = write_cpio_header(a, (*inode_counter)++, target.file_mode | CPIO_MODE_REGULAR,
                        static_cast<uint32_t>(contents_size), static_cast<uint32_t>(name_size));
  if (dir_len > 0) {
    memcpy(a, target.directory, dir_len);
    a += dir_len;
  }
  *a++ = '/';
  for (const char16_t *f = fname; *f; f++) {
    assert_se(*f <= 0x7fu);
    *a++ = static_cast<char>(*f);
  }
  *a++ = 0;
  a = pad4(a, start);
  if (contents_size > 0) {
    memcpy(a, contents, contents_size);
    a += contents_size;
  }
  a = pad4(a, start);

  assert_se(a == (char *) *cpio_buffer + *cpio_buffer_size + l);
  *cpio_buffer_size += l;
  return EFI_SUCCESS;
}

EFI_STATUS pack_cpio_dir_internal(const char *path, size_t path_len, uint32_t access_mode,
                                  uint32_t *inode_counter, void **cpio_buffer, size_t *cpio_buffer_size) {
  if (*inode_counter == UINT32_MAX) return EFI_OUT_OF_RESOURCES;

  size_t l;
  if (path_len > 0xfffffffeu || !align4_safe(CPIO_HEADER_SIZE + path_len + 1, &l)) return EFI_OUT_OF_RESOURCES;
  size_t new_size;
  if (__builtin_add_overflow(*cpio_buffer_size, l, &new_size)) return EFI_OUT_OF_RESOURCES;

  grow_buffer(cpio_buffer, cpio_buffer_size, l, false);
  char *start = static_cast<char *>(*cpio_buffer);
  char *a = start + *cpio_buffer_size;

  a = write_cpio_header(a, (*inode_counter)++, access_mode | CPIO_MODE_DIRECTORY, 0,
                        static_cast<uint32_t>(path_len + 1));
  memcpy(a, path, path_len);
  a += path_len;
  *a++ = 0;
  a = pad4(a, start);

  assert_se(a == (char *) *cpio_buffer + *cpio_buffer_size + l);
  *cpio_buffer_size += l;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS pack_cpio_one(const char16_t *fname, std::span<const uint8_t> contents, const CpioTarget &target,
                         uint32_t *inode_counter, void **cpio_buffer, size_t *cpio_buffer_size) {
  return pack_cpio_one_internal(fname, contents, target, inode_counter, cpio_buffer, cpio_buffer_size, false);
}

EFI_STATUS pack_cpio_dir(const char *path, uint32_t access_mode, uint32_t *inode_counter, void **cpio_buffer,
                         size_t *cpio_buffer_size) {
  assert_se(path);
  assert_se(inode_counter);
  assert_se(cpio_buffer);
  assert_se(cpio_buffer_size);
  return pack_cpio_dir_internal(path, strlen8(path), access_mode, inode_counter, cpio_buffer, cpio_buffer_size);
}

EFI_STATUS pack_cpio_prefix(const CpioTarget &target, uint32_t *inode_counter, void **cpio_buffer,
                            size_t *cpio_buffer_size) {
  const char *path = target.directory;
  assert_se(path);
  assert_se(inode_counter);
  assert_se(cpio_buffer);
  assert_se(cpio_buffer_size);

  // Each parent first: ".extra/credentials" gives ".extra", then ".extra/credentials".
  for (const char *p = path;; p++) {
    const char *slash = p;
    while (*slash && *slash != '/') slash++;
    if (!*slash) break;
    if (slash > p &&
        EFI_ERROR(pack_cpio_dir_internal(path, slash - path, CPIO_PARENT_MODE, inode_counter, cpio_buffer,
                                         cpio_buffer_size)))
      return EFI_OUT_OF_RESOURCES;
    p = slash;
  }

  return pack_cpio_dir(path, target.directory_mode, inode_counter, cpio_buffer, cpio_buffer_size);
}

EFI_STATUS pack_cpio(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const char16_t *dropin_dir,
                     const char16_t *match_suffix, const char16_t *exclude_suffix, const CpioTarget &target,
                     const char16_t *description, iovec *ret_buffer, bool *ret_measured) {
  assert_se(loaded_image);
  assert_se(match_suffix);
  assert_se(ret_buffer);
  assert_se(ret_measured);

  auto nothing = [&] {
    *ret_buffer = iovec{nullptr, 0};
    *ret_measured = false;
    return EFI_SUCCESS;
  };

  if (!loaded_image->DeviceHandle) return nothing();

  FileHandle root;
  EFI_STATUS err = open_volume(loaded_image->DeviceHandle, root.out());
  if (err == EFI_UNSUPPORTED) return nothing();  // no file system on that device
  if (EFI_ERROR(err)) return log_error(err, "Unable to open root directory: %m");

  PoolPtr<char16_t> computed_dir;
  if (!dropin_dir) {
    computed_dir.reset(extra_dir_path_from_image_path(loaded_image->FilePath));
    if (!computed_dir) return nothing();
    dropin_dir = computed_dir.get();
  }

  FileHandle extra_dir;
  err = open_directory(root.get(), dropin_dir, extra_dir.out());
  if (err == EFI_NOT_FOUND) return nothing();
  if (EFI_ERROR(err)) return log_error(err, "Failed to open extra directory of loaded image: %m");

  NameList names;
  EFI_FILE_INFO *dirent = nullptr;
  size_t dirent_size = 0;
  for (;;) {
    err = readdir(extra_dir.get(), &dirent, &dirent_size);
    if (EFI_ERROR(err)) {
      free(dirent);
      return log_error(err, "Failed to read extra directory of loaded image: %m");
    }
    if (!dirent) break;
    if (!dir_entry_wanted(dirent, match_suffix, exclude_suffix)) continue;
    err = names.append(dirent->FileName);
    if (EFI_ERROR(err)) {
      free(dirent);
      return err;
    }
  }

  if (names.n == 0) return nothing();

  // Code-unit order, so the archive (and its measurement) does not depend on the listing.
  sort_pointer_array(names.items, names.n, compare_file_names_2);

  void *buffer = nullptr;
  size_t buffer_size = 0;
  uint32_t inode = 1;
  if (EFI_ERROR(pack_cpio_prefix(target, &inode, &buffer, &buffer_size))) {
    free(buffer);
    return log_error(EFI_OUT_OF_RESOURCES, "Failed to pack cpio prefix: %m");
  }

  for (size_t i = 0; i < names.n; i++) {
    uint8_t *contents = nullptr;
    size_t contents_size = 0;
    err = file_read(extra_dir.get(), names.items[i], &contents, &contents_size);
    if (EFI_ERROR(err)) {
      log_warning(err, "Failed to read %ls, ignoring: %m", names.items[i]);
      continue;
    }
    err = pack_cpio_one(names.items[i], {contents, contents_size}, target, &inode, &buffer, &buffer_size);
    free(contents);
    if (EFI_ERROR(err)) {
      free(buffer);
      return log_error(err, "Failed to pack cpio file %ls: %m", names.items[i]);
    }
  }

  pack_cpio_trailer(&buffer, &buffer_size, false);

  bool measured = false;
  err = tpm_log_ipl_event(target.measure_pcr, buffer, buffer_size, description, &measured);
  if (EFI_ERROR(err)) {
    free(buffer);
    return log_error(err, "Unable to add cpio TPM measurement for PCR %u (%ls): %m", target.measure_pcr,
                     description);
  }

  *ret_buffer = iovec{buffer, buffer_size};
  *ret_measured = measured;
  return EFI_SUCCESS;
}

EFI_STATUS pack_cpio_literal(std::span<const uint8_t> file, const CpioTarget &target,
                             const char16_t *target_filename, iovec *ret_buffer) {
  const uint8_t *data = file.data();
  size_t data_size = file.size();
  assert_se(data || data_size == 0);
  assert_se(target_filename);
  assert_se(ret_buffer);

  void *buffer = nullptr;
  size_t buffer_size = 0;
  uint32_t inode = 1;

  if (EFI_ERROR(pack_cpio_prefix(target, &inode, &buffer, &buffer_size))) {
    free(buffer);
    return log_error(EFI_OUT_OF_RESOURCES, "Failed to pack cpio prefix: %m");
  }

  EFI_STATUS err = pack_cpio_one_internal(target_filename, file, target, &inode, &buffer,
                                          &buffer_size, true);
  if (EFI_ERROR(err)) {
    free_archive(buffer, buffer_size, true);
    return log_error(err, "Failed to pack cpio file %ls: %m", target_filename);
  }

  pack_cpio_trailer(&buffer, &buffer_size, true);

  // Only the unmeasured targets come here: this measures nothing and cannot fail.
  err = tpm_log_ipl_event(target.measure_pcr, buffer, buffer_size, nullptr, nullptr);
  if (EFI_ERROR(err)) {
    free_archive(buffer, buffer_size, true);
    return err;
  }

  *ret_buffer = iovec{buffer, buffer_size};
  return EFI_SUCCESS;
}

}  // namespace corvane
