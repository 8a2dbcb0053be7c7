// An owned, growing list of UTF-16 file names, as directory walks collect them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boot/efi-log.h"
#include "boot/efi-string.h"
#include "boot/util.h"

namespace corvane {

// The longest file name a directory walk takes, in UTF-16 units.
inline constexpr size_t DIR_ENTRY_NAME_MAX = 255;

// Whether a walk takes this entry: a file (not a directory) whose name does not start with
// ".", is ASCII, at most DIR_ENTRY_NAME_MAX units long, ends with match_suffix and, when
// exclude_suffix is given, does not end with it (suffixes compared without ASCII case).
inline bool dir_entry_wanted(const EFI_FILE_INFO *dirent, const char16_t *match_suffix,
                             const char16_t *exclude_suffix) {
  const char16_t *name = dirent->FileName;
  if (name[0] == u'.') return false;
  if (dirent->Attribute & EFI_FILE_DIRECTORY) return false;
  if (!endswith_no_case_internal(name, match_suffix)) return false;
  if (exclude_suffix && endswith_no_case_internal(name, exclude_suffix)) return false;
  for (const char16_t *c = name; *c; c++)
    if (*c > 0x7f) return false;
  return strnlen16(name, DIR_ENTRY_NAME_MAX + 1) <= DIR_ENTRY_NAME_MAX;
}

struct NameList {
  char16_t **items = nullptr;
  size_t n = 0, allocated = 0;

  NameList() = default;
  NameList(const NameList &) = delete;
  NameList &operator=(const NameList &) = delete;
  ~NameList() {
    for (size_t i = 0; i < n; i++) free(items[i]);
    free(items);
  }

  // Grows 16 entries at a time; a count that cannot grow is "Out of memory.".
  [[nodiscard]] EFI_STATUS append(const char16_t *name) {
    if (n == allocated) {
      uint64_t m = allocated;
      if (!INC_SAFE(&m, 16) || !MUL_ASSIGN_SAFE(&m, sizeof(char16_t *)))
        return log_error(EFI_OUT_OF_RESOURCES, "Out of memory.");
      items = static_cast<char16_t **>(xrealloc(items, allocated * sizeof(char16_t *), m));
      allocated += 16;
    }
    items[n++] = xstrndup16(name, SIZE_MAX);
    return EFI_SUCCESS;
  }
};

}  // namespace corvane
