#include "boot/cmdline.h"

#include "boot/confidential-vm.h"
#include "boot/console.h"
#include "boot/efi-log.h"
#include "boot/measure.h"
#include "boot/efi-string.h"
#include "boot/secure-boot.h"
#include "boot/smbios.h"
#include "boot/util.h"

namespace corvane {

namespace {

constexpr const char SMBIOS_CMDLINE_EXTRA_KEY[] = "io.corvane.stub.kernel-cmdline-extra=";

bool is_empty(const char16_t *s) { return !s || s[0] == 0; }

// Kernel parameters that reach the kernel image go to PCR 12.
void measure_kernel_parameters(const char16_t *text, Measured *parameters_measured) {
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
void append_measured_extra(char16_t **cmdline, char16_t *extra, Measured *parameters_measured) {
  sanitize_spaces16(extra);
  if (is_empty(extra)) {
    free(extra);
    return;
  }
  measure_kernel_parameters(extra, parameters_measured);
  append_owned(cmdline, extra);
}

}  // namespace

void pick_command_line(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *sections,
                       char16_t **cmdline, Measured *parameters_measured) {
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

void append_command_line_extras(char16_t **cmdline, const char16_t *cmdline_addons, Measured *parameters_measured) {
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

void cmdline_append_console(char16_t **cmdline) {
  assert_se(cmdline);

  if (*cmdline && (efi_fnmatch(u"console=*", *cmdline) || efi_fnmatch(u"* console=*", *cmdline))) {
    log_debug(EFI_SUCCESS, "Kernel command line already contains console=, not adding one.");
    return;
  }

  const char16_t *entries[CONSOLE_ENTRIES_MAX];
  size_t n = detect_console_entries(entries);

  for (size_t i = 0; i < n; i++) {
    log_debug(EFI_SUCCESS, "Appending %ls to kernel command line.", entries[i]);
    append_owned(cmdline, xstrndup16(entries[i], SIZE_MAX));
  }
}

}  // namespace corvane
