#include "kernel/efi-stub/options.h"

#include "kernel/boot/char-class.h"
#include "kernel/boot/cmdline.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/boot/soft-reserve.h"
#include "kernel/boot/string-ops.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/printk.h"
#include "kernel/efi-stub/video-option.h"

namespace zorva {

StubOptions stub_options;

namespace {

constexpr size_t kMaxParsedBytes = 2047;

void apply_efi_items(const char *list) {
  stub_options.nochunk = parse_option_str(list, "nochunk");
  stub_options.novamap |= parse_option_str(list, "novamap");
  nosoftreserve = parse_option_str(list, "nosoftreserve");
  if (parse_option_str(list, "disable_early_pci_dma")) stub_options.disable_early_pci_dma = true;
  if (parse_option_str(list, "no_disable_early_pci_dma")) stub_options.disable_early_pci_dma = false;
  if (parse_option_str(list, "debug")) stub_log_level = 10;
}

void apply_option(const char *param, const char *value) {
  if (!strcmp(param, "nokaslr")) {
    stub_options.nokaslr = true;
  } else if (!strcmp(param, "quiet")) {
    stub_log_level = 4;
  } else if (!strcmp(param, "noinitrd")) {
    stub_options.noinitrd = true;
  } else if (!strcmp(param, "no5lvl")) {
    stub_options.no5lvl = true;
  } else if (!value) {
    // The options below take a value; without one they are ignored.
  } else if (!strcmp(param, "mem_encrypt")) {
    if (parse_option_str(value, "on"))
      stub_options.mem_encrypt = 1;
    else if (parse_option_str(value, "off"))
      stub_options.mem_encrypt = -1;
  } else if (!strcmp(param, "efi")) {
    apply_efi_items(value);
  } else if (!strcmp(param, "video")) {
    // Other video values are for the kernel proper.
    if (stub_option_prefix(value, "efifb:")) stub_parse_video_option(value + 6);
  }
}

}  // namespace

EFI_STATUS stub_parse_options(const char *cmdline) {
  if (!cmdline) return EFI_SUCCESS;

  const size_t len = strnlen(cmdline, kMaxParsedBytes);
  void *pool = nullptr;
  const EFI_STATUS status = fw_allocate_pool(EfiLoaderData, len + 1, &pool);
  if (EFI_ERROR(status)) return status;
  char *copy = static_cast<char *>(pool);
  memcpy(copy, cmdline, len);
  copy[len] = '\0';

  char *rest = skip_spaces(copy);
  while (*rest) {
    char *param = nullptr;
    char *value = nullptr;
    rest = next_arg(rest, &param, &value);
    if (!value && !strcmp(param, "--")) break;
    apply_option(param, value);
  }

  (void)fw_free_pool(copy);
  return EFI_SUCCESS;
}

}  // namespace zorva
