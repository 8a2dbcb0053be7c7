#include "boot/stub-args.h"

#include "boot/efi-string.h"
#include "boot/printf.h"
#include "boot/util.h"
#include "efi/shell-parameters.h"

namespace corvane {

bool parse_number16(const char16_t *s, uint32_t *ret_value, const char16_t **ret_end) {
  uint64_t value = 0;
  const char16_t *end = nullptr;
  if (!s || !parse_number16(s, &value, &end)) return false;
  if (value > UINT32_MAX) return false;
  *ret_value = static_cast<uint32_t>(value);
  if (ret_end) *ret_end = end;
  return true;
}

bool parse_profile_from_argument(const char16_t *arg, uint32_t *ret_profile) {
  assert_se(arg);
  if (arg[0] != u'@') return false;
  uint32_t profile = 0;
  const char16_t *end = nullptr;
  if (!parse_number16(arg + 1, &profile, &end) || *end != 0) return false;
  *ret_profile = profile;
  return true;
}

bool parse_profile_from_cmdline(char16_t **cmdline, uint32_t *ret_profile) {
  assert_se(cmdline);
  const char16_t *text = *cmdline;
  if (!text || text[0] != u'@') return false;
  uint32_t profile = 0;
  const char16_t *end = nullptr;
  if (!parse_number16(text + 1, &profile, &end) || (*end != 0 && *end != u' ')) return false;

  // Only the one blank after the number belongs to the selector; sanitising takes any more.
  char16_t *rest = xstrndup16(*end == 0 ? end : end + 1, SIZE_MAX);
  free(*cmdline);
  *cmdline = rest;
  *ret_profile = profile;
  return true;
}

namespace {

// Words argv[first..argc-1] joined with one blank, or null when there are none.
char16_t *join_words(CHAR16 *const *argv, size_t first, size_t argc) {
  char16_t *joined = nullptr;
  for (size_t i = first; i < argc; i++) {
    const char16_t *word = argv[i] ? argv[i] : u"";
    if (!joined) {
      joined = xstrndup16(word, SIZE_MAX);
    } else {
      char16_t *longer = xasprintf("%ls %ls", joined, word);
      free(joined);
      joined = longer;
    }
  }
  return joined;
}

void arguments_from_shell(const EFI_SHELL_PARAMETERS_PROTOCOL *shell, uint32_t *profile, char16_t **cmdline) {
  // Word 0 is the program's own name.
  if (shell->Argc <= 1 || !shell->Argv) return;
  size_t first = 1;
  if (shell->Argv[1] && parse_profile_from_argument(shell->Argv[1], profile)) first = 2;
  *cmdline = join_words(shell->Argv, first, shell->Argc);
}

void arguments_from_load_options(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, uint32_t *profile,
                                 char16_t **cmdline) {
  // A null buffer is taken as no options whatever size it claims.
  if (loaded_image->LoadOptionsSize <= 1 || !loaded_image->LoadOptions) return;
  const char16_t *options = static_cast<const char16_t *>(loaded_image->LoadOptions);
  size_t n = loaded_image->LoadOptionsSize / sizeof(char16_t);

  // Boot managers hand binary data as load options too; text never holds control units.
  for (size_t i = 0; i < n && options[i] != 0; i++)
    if (options[i] < 0x20) return;

  char16_t *text = xstrndup16(options, n);
  (void)parse_profile_from_cmdline(&text, profile);
  sanitize_spaces16(text);
  *cmdline = text;
}

}  // namespace

void process_arguments(EFI_HANDLE stub_image, const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, uint32_t *ret_profile,
                       char16_t **ret_cmdline) {
  assert_se(stub_image);
  assert_se(loaded_image);
  assert_se(ret_profile);
  assert_se(ret_cmdline);

  uint32_t profile = 0;
  char16_t *cmdline = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL *shell = nullptr;
  if (!EFI_ERROR(handle_protocol(stub_image, &shell)) && shell)
    arguments_from_shell(shell, &profile, &cmdline);
  else
    arguments_from_load_options(loaded_image, &profile, &cmdline);

  *ret_profile = profile;
  *ret_cmdline = cmdline;
}

}  // namespace corvane
