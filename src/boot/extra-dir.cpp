// The image's drop-in directory, derived from its file path.
#include "boot/extra-dir.h"

#include "boot/device-path-util.h"
#include "boot/printf.h"
#include "boot/util.h"
#include "fundamental/string-util.h"

namespace corvane {

void remove_boot_count(char16_t *path) {
  assert_se(path);

  char16_t *plus = path;
  while (*plus && *plus != u'+') plus++;
  if (!*plus) return;

  // "+N" or "+N-M", ending the text or followed by ".": only the first "+" is considered.
  uint64_t n;
  const char16_t *e;
  if (!parse_number16(plus + 1, &n, &e)) return;
  if (*e == u'-' && !parse_number16(e + 1, &n, &e)) return;
  if (*e != u'\0' && *e != u'.') return;

  char16_t *d = plus;
  while ((*d++ = *e++)) {
  }
}

char16_t *extra_dir_path_from_image_path(const EFI_DEVICE_PATH *file_path) {
  if (!file_path) return nullptr;

  // Only a path made of file-path nodes names a file on the partition we came from. The
  // path is the firmware's: a node too short to step over gives no directory, not a halt.
  for (const EFI_DEVICE_PATH *node = file_path; !device_path_is_end(node); node = device_path_next_node(node)) {
    if (node->Type != MEDIA_DEVICE_PATH || node->SubType != MEDIA_FILEPATH_DP) return nullptr;
    if (device_path_node_length(node) < sizeof(EFI_DEVICE_PATH)) return nullptr;
  }

  char16_t *text = nullptr;
  if (EFI_ERROR(device_path_to_str(file_path, &text))) return nullptr;
  PoolPtr<char16_t> owned(text);

  convert_efi_path(owned.get());
  remove_boot_count(owned.get());
  return xasprintf("%ls.extra.d", owned.get());
}

}  // namespace corvane
