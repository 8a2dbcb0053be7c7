#include "boot/cmdline.h"

#include "boot/confidential-vm.h"
#include "boot/console.h"
#include "boot/efi-log.h"
#include "boot/measure.h"
#include "boot/efi-string.h"
#include "boot/secure-boot.h"
#include "boot/smbios.h"
#include "boot/stub.h"
#include "boot/util.h"
#include "efi/graphics-output.h"

namespace corvane {

namespace {

constexpr const char SMBIOS_CMDLINE_EXTRA_KEY[] = "io.corvane.stub.kernel-cmdline-extra=";

constexpr const char16_t *SERIAL_CONSOLE_ENTRIES[] = {
    u"console=uart,io,0x3f8",
    u"console=uart,io,0x2f8",
    u"console=uart,io,0x3e8",
    u"console=uart,io,0x2e8",
};

bool is_empty(const char16_t *s) { return !s || s[0] == 0; }

// Kernel parameters that reach the kernel image go to PCR 12.
void measure_kernel_parameters(const char16_t *text, int *parameters_measured) {
  assert_se(text);
  bool measured = false;
  (void)tpm_log_load_options(text, &measured);
  fold_measured(parameters_measured, measured);
}

// Takes ownership of extra. A non-empty command line gets a blank and the extra; otherwise
// the extra replaces it.
void append_owned(char16_t **cmdline, char16_t *extra) {
  if (is_empty(*cmdline)) {
    free(*cmdline);
    *cmdline = extra;
    return;
  }
  char16_t *joined = xasprintf("%ls %ls", *cmdline, extra);
  free(*cmdline);
  free(extra);
  *cmdline = joined;
}

char16_t *embedded_cmdline(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent &section) {
  const char *text = static_cast<const char *>(loaded_image->ImageBase) + section.memory_offset;
  char16_t *converted = xstrn8_to_16(text, section.memory_size);
  sanitize_spaces16(converted);
  return converted;
}

// Sanitises extra (owned), then measures and appends it unless nothing is left of it.
void append_measured_extra(char16_t **cmdline, char16_t *extra, int *parameters_measured) {
  sanitize_spaces16(extra);
  if (is_empty(extra)) {
    free(extra);
    return;
  }
  measure_kernel_parameters(extra, parameters_measured);
  append_owned(cmdline, extra);
}

}  // namespace

const char16_t *serial_console_entry(uint32_t index) {
  return index < sizeof(SERIAL_CONSOLE_ENTRIES) / sizeof(SERIAL_CONSOLE_ENTRIES[0]) ? SERIAL_CONSOLE_ENTRIES[index]
                                                                                     : nullptr;
}

void settle_command_line(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *sections,
                         char16_t **cmdline, int *parameters_measured) {
  assert_se(loaded_image);
  assert_se(sections);
  assert_se(cmdline);
  assert_se(parameters_measured);

  const SectionExtent &embedded = sections[UKI_SECTION_CMDLINE];
  bool has_embedded = section_present(embedded);

  if (!is_empty(*cmdline)) {
    bool use_passed = !secure_boot_enabled() || (!has_embedded && !is_confidential_vm());
    if (use_passed) {
      measure_kernel_parameters(*cmdline, parameters_measured);
      return;
    }
    // Under Secure Boot only what is signed into the image may reach the kernel; a
    // confidential VM without its own command line boots with none.
    free(*cmdline);
    *cmdline = has_embedded ? embedded_cmdline(loaded_image, embedded) : nullptr;
    return;
  }

  // .cmdline was measured into PCR 11 with the image's sections.
  free(*cmdline);
  *cmdline = has_embedded ? embedded_cmdline(loaded_image, embedded) : nullptr;
}

void settle_command_line(char16_t **cmdline, const char16_t *cmdline_addons, int *parameters_measured) {
  assert_se(cmdline);
  assert_se(parameters_measured);

  if (!is_empty(cmdline_addons))
    append_measured_extra(cmdline, xstrndup16(cmdline_addons, SIZE_MAX), parameters_measured);

  // The host controls SMBIOS inside a confidential VM.
  if (!is_confidential_vm()) {
    const char *extra = smbios_find_oem_string(SMBIOS_CMDLINE_EXTRA_KEY);
    if (extra) append_measured_extra(cmdline, xstrn8_to_16(extra, SIZE_MAX), parameters_measured);
  }

  cmdline_append_console(cmdline);
}

bool has_graphics_output() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = nullptr;
  EFI_STATUS err = locate_protocol(&gop);
  if (EFI_ERROR(err)) {
    log_debug(err, "No EFI Graphics Output Protocol found: %m");
    return false;
  }
  log_debug(EFI_SUCCESS, "EFI Graphics Output Protocol found.");
  return true;
}

void cmdline_append_console(char16_t **cmdline) {
  assert_se(cmdline);

  if (*cmdline && (efi_fnmatch(u"console=*", *cmdline) || efi_fnmatch(u"* console=*", *cmdline))) {
    log_debug(EFI_SUCCESS, "Kernel command line already contains console=, not adding one.");
    return;
  }

  const char16_t *entries[3];
  size_t n = 0;

  uint32_t index = 0;
  if (!EFI_ERROR(find_serial_console_index(&index)) && serial_console_entry(index))
    entries[n++] = serial_console_entry(index);
  if (has_virtio_console_pci_device()) entries[n++] = u"console=hvc0";

  // A graphics console alone is what the kernel uses anyway.
  if (n == 0) {
    log_debug(EFI_SUCCESS, "No serial or VirtIO console found, not adding console= to kernel command line.");
    return;
  }
  if (has_graphics_output()) entries[n++] = u"console=tty0";

  for (size_t i = 0; i < n; i++) {
    log_debug(EFI_SUCCESS, "Appending %ls to kernel command line.", entries[i]);
    append_owned(cmdline, xstrndup16(entries[i], SIZE_MAX));
  }
}

}  // namespace corvane
