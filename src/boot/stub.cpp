// The stub's main flow: one straight sequence from the stub's own loaded image to the
// start of the kernel image. Every step that fails is logged and passed over, except the
// few without which nothing can be booted.
#include "boot/stub.h"

#include "boot/efi-log.h"
#include "boot/pe.h"
#include "boot/sections.h"
#include "boot/util.h"

namespace corvane {

void fold_measured(int *record, bool answer) {
  if (*record < 0)
    *record = answer ? 1 : 0;
  else
    *record = (*record != 0 && answer) ? 1 : 0;
}

void named_addon_free_array(NamedAddon *array, size_t n) {
  assert_se(array || n == 0);
  for (size_t i = 0; i < n; i++) {
    free(array[i].filename);
    free(array[i].blob);
    array[i] = NamedAddon{nullptr, nullptr, 0};
  }
  free(array);
}

EFI_STATUS run(EFI_HANDLE stub_image) {
  log_set_max_level_from_smbios();

  EFI_LOADED_IMAGE_PROTOCOL *loaded_image = nullptr;
  EFI_STATUS err = handle_protocol(stub_image, &loaded_image);
  if (EFI_ERROR(err)) return log_error(err, "Error getting a LoadedImageProtocol handle: %m");

  uint32_t profile = 0;

  SectionExtent sections[UKI_SECTION_TABLE_SIZE] = {};
  err = find_sections(loaded_image, profile, sections);
  if (EFI_ERROR(err)) return err;

  PoolPtr<char> uname(pe_section_to_str8(loaded_image, &sections[UKI_SECTION_UNAME]));

  // Nothing here can start a kernel image yet: the image cannot be loaded.
  return EFI_LOAD_ERROR;
}

}  // namespace corvane
