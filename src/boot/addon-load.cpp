// Loading one add-on: through the firmware (which verifies its signature under Secure
// Boot) or, when the firmware refuses an unsigned one of our own directories, from its
// file through trust on first use; then its sections copied into the results.
#include "boot/addons.h"

#include "boot/efi-files.h"
#include "boot/efi-log.h"
#include "boot/efi-string.h"
#include "boot/measure.h"
#include "boot/pe.h"
#include "boot/secure-boot.h"
#include "boot/shim.h"
#include "boot/util.h"

namespace corvane {

namespace {

// Where a section lies in the add-on's buffer, or false when it is absent or does not fit.
bool section_in_buffer(const SectionExtent &s, size_t size, bool in_file, uint64_t *ret_offset,
                       uint64_t *ret_length) {
  if (!section_present(s)) return false;
  uint64_t offset = in_file ? s.file_offset : s.memory_offset;
  uint64_t length = in_file ? s.file_size : s.memory_size;
  if (offset > size || length > size - offset) return false;
  *ret_offset = offset;
  *ret_length = length;
  return true;
}

void append_named_addon(NamedAddon **list, size_t *n, const char16_t *name, const uint8_t *data, size_t length) {
  NamedAddon *grown = xnew<NamedAddon>(*n + 1);
  if (*n) memcpy(grown, *list, *n * sizeof(NamedAddon));
  free(*list);
  void *blob = xmalloc(length);
  if (length) memcpy(blob, data, length);
  grown[*n] = NamedAddon{xstrndup16(name, SIZE_MAX), blob, length};
  *list = grown;
  (*n)++;
}

void append_cmdline(char16_t **cmdline, const uint8_t *data, size_t length) {
  PoolPtr<char16_t> piece(xstrn8_to_16(reinterpret_cast<const char *>(data), length));
  sanitize_spaces16(piece.get());
  // Joined with one blank; an empty later piece leaves that blank at the end.
  const char16_t *old = *cmdline ? *cmdline : u"";
  char16_t *joined = xasprintf("%ls%ls%ls", old, old[0] ? u" " : u"", piece.get());
  free(*cmdline);
  *cmdline = joined;
}

}  // namespace

void addon_results_free(AddonResults *results) {
  assert_se(results);
  named_addon_free_array(results->ucode, results->n_ucode);
  named_addon_free_array(results->initrd, results->n_initrd);
  named_addon_free_array(results->dt, results->n_dt);
  free(results->cmdline);
  *results = AddonResults{};
}

bool addon_is_usable(const SectionExtent *sections, std::span<const uint8_t> addon, bool in_file, const char *uname,
                     const char16_t *name, int level) {
  assert_se(addon.data());
  assert_se(name);

  if (!section_present(sections[UKI_SECTION_CMDLINE]) && !section_present(sections[UKI_SECTION_DTB]) &&
      !section_present(sections[UKI_SECTION_DTBAUTO]) && !section_present(sections[UKI_SECTION_INITRD]) &&
      !section_present(sections[UKI_SECTION_UCODE])) {
    log_debug(EFI_NOT_FOUND, "No applicable .cmdline/.dtb/.dtbauto/.initrd/.ucode sections found in %ls, ignoring.",
              name);
    return false;
  }
  if (section_present(sections[UKI_SECTION_ZORVA])) {
    log_full(EFI_INVALID_PARAMETER, level, "%ls is a UKI, not an addon, ignoring.", name);
    return false;
  }

  uint64_t offset, length;
  if (uname && section_in_buffer(sections[UKI_SECTION_UNAME], addon.size(), in_file, &offset, &length)) {
    const char *addon_uname = reinterpret_cast<const char *>(addon.data()) + offset;
    if (strncmp8(uname, addon_uname, length) != 0) {
      log_full(EFI_INVALID_PARAMETER, level, ".uname mismatch between %ls and UKI, ignoring", name);
      return false;
    }
  }
  return true;
}

void addon_section_data(const SectionExtent *sections, std::span<const uint8_t> addon, bool in_file,
                        const char16_t *name, AddonResults *results) {
  assert_se(addon.data());
  const uint8_t *bytes = addon.data();
  const size_t size = addon.size();
  uint64_t offset, length;

  if (section_in_buffer(sections[UKI_SECTION_CMDLINE], size, in_file, &offset, &length))
    append_cmdline(&results->cmdline, bytes + offset, length);

  if (section_in_buffer(sections[UKI_SECTION_DTBAUTO], size, in_file, &offset, &length) ||
      section_in_buffer(sections[UKI_SECTION_DTB], size, in_file, &offset, &length))
    append_named_addon(&results->dt, &results->n_dt, name, bytes + offset, length);

  if (section_in_buffer(sections[UKI_SECTION_INITRD], size, in_file, &offset, &length))
    append_named_addon(&results->initrd, &results->n_initrd, name, bytes + offset, length);

  if (section_in_buffer(sections[UKI_SECTION_UCODE], size, in_file, &offset, &length))
    append_named_addon(&results->ucode, &results->n_ucode, name, bytes + offset, length);
}

namespace {

// The firmware refused an unsigned add-on of our own directories: read its file and use it
// only when trust on first use admits it, measured whole.
void load_addon_unsigned(const char16_t *name, EFI_FILE *root, const char16_t *path, TofuContext *tofu,
                         Measured *parameters_measured, const char *uname, AddonResults *results) {
  uint8_t *raw = nullptr;
  size_t size = 0;
  EFI_STATUS err = file_read(root, path, &raw, &size);
  if (EFI_ERROR(err)) {
    log_error(err, "Failed to read '%ls': %m", path);
    return;
  }
  PoolPtr<uint8_t> buffer(raw);
  const std::span<const uint8_t> file(buffer.get(), size);

  bool has_signature = false;
  if (EFI_ERROR(pe_buffer_has_signature(file, &has_signature))) {
    log_error(EFI_LOAD_ERROR, "Unable to parse PE headers of %ls: %m", name);
    return;
  }
  if (has_signature) {
    log_error(EFI_SECURITY_VIOLATION,
              "Addon '%ls' carries a signature the firmware rejected, not trusting it on first use, ignoring.", name);
    return;
  }
  if (!tofu_check(tofu, file, path)) return;

  // Measured before the usability test: PCR predictions count every trusted file.
  bool measured = false;
  err = tpm_log_tagged_event(TPM2_PCR_KERNEL_CONFIG, buffer.get(), size, EVENT_TAG_UNSIGNED_ADDON, name, &measured);
  if (EFI_ERROR(err)) {
    log_error(err, "Unable to extend PCR %i with addon '%ls': %m", static_cast<int>(TPM2_PCR_KERNEL_CONFIG), name);
    return;
  }
  fold_measured(parameters_measured, measured);

  SectionExtent sections[UKI_SECTION_TABLE_SIZE] = {};
  if (EFI_ERROR(pe_buffer_locate_sections(file, sections))) {
    log_error(EFI_LOAD_ERROR, "Unable to locate PE sections in %ls: %m", name);
    return;
  }
  if (!addon_is_usable(sections, file, /*in_file=*/true, uname, name, LOG_ERR)) return;
  addon_section_data(sections, file, /*in_file=*/true, name, results);
  tofu_accept(tofu, path);
}

// The add-on as the firmware loaded it.
EFI_STATUS load_addon_signed(EFI_HANDLE addon, const char16_t *name, const char *uname, AddonResults *results) {
  EFI_LOADED_IMAGE_PROTOCOL *loaded = nullptr;
  EFI_STATUS err = handle_protocol(addon, &loaded);
  if (EFI_ERROR(err)) return log_error(err, "Failed to find protocol in %ls: %m", name);
  assert_se(loaded->ImageBase);

  const PeSectionHeader *table = nullptr;
  size_t n_table = 0;
  uint32_t size_of_image = 0;
  const std::span<const uint8_t> image(static_cast<const uint8_t *>(loaded->ImageBase), loaded->ImageSize);
  if (EFI_ERROR(pe_section_table_from_base(image, &table, &n_table, &size_of_image))) {
    log_error(EFI_LOAD_ERROR,
              "Unable to locate embedded .cmdline/.dtb/.dtbauto/.efifw/.initrd/.ucode sections in %ls, ignoring: %m",
              name);
    return EFI_SUCCESS;
  }
  SectionExtent sections[UKI_SECTION_TABLE_SIZE] = {};
  pe_locate_sections(table, n_table, UKI_SECTION_NAMES, reinterpret_cast<uintptr_t>(loaded->ImageBase),
                     size_of_image, sections);
  if (!addon_is_usable(sections, image, /*in_file=*/false, uname, name, LOG_ERR)) return EFI_SUCCESS;
  addon_section_data(sections, image, /*in_file=*/false, name, results);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS load_addon(EFI_HANDLE stub_image, const EFI_DEVICE_PATH *addon_path, const char16_t *name, EFI_FILE *root,
                      const char16_t *path, TofuContext *tofu, Measured *parameters_measured, const char *uname,
                      AddonResults *results) {
  assert_se(stub_image);
  assert_se(addon_path);
  assert_se(name);

  // With shim's lock protocol but not its image loader, shim verifies for the firmware.
  bool shim_override = shim_lock_available() && !shim_image_loader_available();
  if (shim_override && secure_boot_enabled()) install_security_override(shim_validate, nullptr);

  // Boot loaders' add-ons have no file: the firmware then loads them from the device path.
  uint8_t *file = nullptr;
  size_t file_size = 0;
  (void)load_file_from_simple_filesystem(addon_path, &file, &file_size);
  EFI_HANDLE addon = nullptr;
  EFI_STATUS err = BS->LoadImage(false, stub_image, const_cast<EFI_DEVICE_PATH *>(addon_path), file, file_size, &addon);
  free(file);
  if (shim_override) restore_security_hooks();

  EFI_STATUS ret = EFI_SUCCESS;
  bool refused_unsigned = err == EFI_ACCESS_DENIED || err == EFI_SECURITY_VIOLATION;
  if (refused_unsigned && root && path && tofu && tofu->state != TOFU_STATE_NONE)
    load_addon_unsigned(name, root, path, tofu, parameters_measured, uname, results);
  else if (EFI_ERROR(err))
    log_error(err, "Failed to read '%ls', ignoring: %m", name);
  else
    ret = load_addon_signed(addon, name, uname, results);

  // A refused image may have been loaded all the same.
  if (addon) (void)BS->UnloadImage(addon);
  return ret;
}

}  // namespace corvane
