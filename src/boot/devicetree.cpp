#include "boot/devicetree.h"

#include "boot/chid.h"
#include "boot/config-table.h"
#include "boot/efi-log.h"
#include "boot/efi-string.h"
#include "boot/measure.h"
#include "boot/util.h"
#include "efi/devicetree.h"

namespace corvane {

namespace {

uint32_t be32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Header fields by byte offset.
constexpr size_t FDT_TOTALSIZE = 4, FDT_OFF_DT_STRUCT = 8, FDT_OFF_DT_STRINGS = 12, FDT_SIZE_DT_STRINGS = 32,
                 FDT_SIZE_DT_STRUCT = 36;

constexpr char COMPATIBLE[] = "compatible";  // compared with its NUL

// The walk over blob[0, totalsize); the caller has checked that those bytes are readable
// and that the header's magic is right.
const char *root_compatible(const uint8_t *blob, uint32_t totalsize) {
  uint64_t off_struct = be32(blob + FDT_OFF_DT_STRUCT);
  uint64_t size_struct = be32(blob + FDT_SIZE_DT_STRUCT);
  uint64_t off_strings = be32(blob + FDT_OFF_DT_STRINGS);
  uint64_t size_strings = be32(blob + FDT_SIZE_DT_STRINGS);

  if (off_strings + size_strings > UINT32_MAX || off_strings + size_strings > totalsize) return nullptr;
  if (off_struct % 4 != 0 || size_struct % 4 != 0) return nullptr;
  // The structure block lies before the strings block.
  if (off_struct + size_struct > UINT32_MAX || off_struct + size_struct > off_strings) return nullptr;
  uint64_t n = size_struct / 4;
  if (n == 0) return nullptr;

  const uint8_t *cells = blob + off_struct;
  const uint8_t *strings = blob + off_strings;
  uint64_t i = 0;
  while (i < n) {
    switch (be32(cells + 4 * i)) {
      case FDT_BEGIN_NODE:
        // Only the root node, whose name is empty (one cell of zeros), is walked.
        if (i + 1 >= n || be32(cells + 4 * (i + 1)) != 0) return nullptr;
        i += 2;
        break;
      case FDT_NOP:
        i += 1;
        break;
      case FDT_PROP: {
        if (i + 3 >= n) return nullptr;
        uint64_t length = be32(cells + 4 * (i + 1));
        uint64_t name = be32(cells + 4 * (i + 2));
        uint64_t value_cells = (length + 3) / 4;
        if (name + sizeof(COMPATIBLE) - 1 < size_strings && memcmp(strings + name, COMPATIBLE, sizeof(COMPATIBLE)) == 0) {
          if (length == 0 || i + 3 + value_cells > n) return nullptr;
          const uint8_t *value = cells + 4 * (i + 3);
          if (value[length - 1] != 0) return nullptr;
          return reinterpret_cast<const char *>(value);
        }
        i += 3 + value_cells;
        break;
      }
      default:
        return nullptr;
    }
  }
  return nullptr;
}

void free_copy(const InstalledDevicetree &copy) {
  if (copy.page_count != 0) (void)BS->FreePages(copy.copy_address, copy.page_count);
}

}  // namespace

const char *devicetree_get_compatible(const void *blob) {
  assert_se(blob);
  if (reinterpret_cast<uintptr_t>(blob) % 4 != 0) return nullptr;
  const uint8_t *p = static_cast<const uint8_t *>(blob);
  if (be32(p) != FDT_MAGIC) return nullptr;
  uint32_t totalsize = be32(p + FDT_TOTALSIZE);
  if (reinterpret_cast<uintptr_t>(blob) > UINTPTR_MAX - totalsize) return nullptr;
  return root_compatible(p, totalsize);
}

const char *devicetree_compatible_in(std::span<const uint8_t> blob) {
  if (blob.size() < FDT_HEADER_SIZE || reinterpret_cast<uintptr_t>(blob.data()) % 4 != 0) return nullptr;
  if (be32(blob.data()) != FDT_MAGIC) return nullptr;
  uint32_t totalsize = be32(blob.data() + FDT_TOTALSIZE);
  if (totalsize > blob.size()) return nullptr;
  return root_compatible(blob.data(), totalsize);
}

EFI_STATUS devicetree_match_by_compatible(std::span<const uint8_t> blob, const char *compatible) {
  assert_se(blob.data());
  assert_se(compatible);
  const char *found = devicetree_compatible_in(blob);
  if (!found) return EFI_INVALID_PARAMETER;
  return strncmp8(found, compatible, SIZE_MAX) == 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS devicetree_allocate(InstalledDevicetree *state, size_t size) {
  assert_se(state);
  UINTN pages = size / EFI_PAGE_SIZE + (size % EFI_PAGE_SIZE != 0);
  EFI_STATUS err = BS->AllocatePages(AllocateAnyPages, EfiACPIReclaimMemory, pages, &state->copy_address);
  if (EFI_ERROR(err)) return err;
  state->page_count = pages;
  return EFI_SUCCESS;
}

EFI_STATUS devicetree_install_from_memory(InstalledDevicetree *state, std::span<const uint8_t> dtb) {
  assert_se(state);
  const void *dtb_buffer = dtb.data();
  size_t dtb_length = dtb.size();
  if (!(dtb_buffer && dtb_length > 0))
    efi_assert("dtb_buffer && dtb_length > 0", __FILE__, __LINE__, __func__);

  InstalledDevicetree fresh{};
  fresh.previous_table = find_configuration_table(EFI_DTB_TABLE_GUID);

  EFI_STATUS err = devicetree_allocate(&fresh, dtb_length);
  if (EFI_ERROR(err)) return err;
  memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(fresh.copy_address)), dtb_buffer, dtb_length);

  EFI_DT_FIXUP_PROTOCOL *fixup = nullptr;
  if (!EFI_ERROR(locate_protocol(&fixup)) && fixup) {
    UINTN size = fresh.page_count * EFI_PAGE_SIZE;
    err = fixup->Fixup(fixup, reinterpret_cast<void *>(static_cast<uintptr_t>(fresh.copy_address)), &size,
                       EFI_DT_APPLY_FIXUPS | EFI_DT_RESERVE_MEMORY);
    if (err == EFI_BUFFER_TOO_SMALL) {
      // The firmware needs more room: move the copy into a buffer of the size it asked for.
      InstalledDevicetree old = fresh;
      fresh.page_count = 0;
      err = devicetree_allocate(&fresh, size);
      if (EFI_ERROR(err)) {
        free_copy(old);
        return err;
      }
      memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(fresh.copy_address)),
             reinterpret_cast<const void *>(static_cast<uintptr_t>(old.copy_address)), dtb_length);
      err = BS->FreePages(old.copy_address, old.page_count);
      if (EFI_ERROR(err)) {
        free_copy(fresh);
        return err;
      }
      size = fresh.page_count * EFI_PAGE_SIZE;
      err = fixup->Fixup(fixup, reinterpret_cast<void *>(static_cast<uintptr_t>(fresh.copy_address)), &size,
                         EFI_DT_APPLY_FIXUPS | EFI_DT_RESERVE_MEMORY);
    }
    if (EFI_ERROR(err)) {
      free_copy(fresh);
      return err;
    }
  }

  err = BS->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, reinterpret_cast<void *>(static_cast<uintptr_t>(fresh.copy_address)));
  if (EFI_ERROR(err)) {
    free_copy(fresh);
    return err;
  }
  // An earlier copy stays allocated: it is the table a restore puts back.
  *state = fresh;
  return EFI_SUCCESS;
}

void devicetree_restore(InstalledDevicetree *state) {
  assert_se(state);
  if (state->page_count == 0) return;
  if (EFI_ERROR(BS->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, state->previous_table))) return;
  (void)BS->FreePages(state->copy_address, state->page_count);
  state->page_count = 0;
}

void install_embedded_devicetree(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *sections,
                                 InstalledDevicetree *state) {
  assert_se(loaded_image);
  assert_se(sections);
  assert_se(state);

  const SectionExtent *dtb = nullptr;
  if (section_present(sections[UKI_SECTION_DTBAUTO]))
    dtb = &sections[UKI_SECTION_DTBAUTO];
  else if (section_present(sections[UKI_SECTION_DTB]))
    dtb = &sections[UKI_SECTION_DTB];
  if (!dtb) return;

  EFI_STATUS err = devicetree_install_from_memory(
      state, {static_cast<const uint8_t *>(loaded_image->ImageBase) + dtb->memory_offset, dtb->memory_size});
  if (EFI_ERROR(err)) log_error(err, "Error loading embedded devicetree, ignoring: %m");
}

void *firmware_devicetree() { return find_configuration_table(EFI_DTB_TABLE_GUID); }

bool dtb_is_for_this_machine(std::span<const uint8_t> blob, std::span<const uint8_t> hwids, const HwidsEntry *entry,
                             size_t section_index) {
  if (const void *fdt = firmware_devicetree())
    if (const char *compatible = devicetree_get_compatible(fdt))
      return devicetree_match_by_compatible(blob, compatible) == EFI_SUCCESS;

  size_t wanted_len = 0;
  const char *wanted = hwids_entry_compatible(hwids, entry, HWIDS_TYPE_DEVICETREE, &wanted_len);
  if (!wanted) return false;
  EFI_STATUS err = devicetree_match_by_compatible(blob, wanted);
  if (err == EFI_INVALID_PARAMETER) log_error(err, "Found bad DT blob in PE section %zu", section_index);
  return err == EFI_SUCCESS;
}

void install_addon_devicetrees(const NamedAddon *dt_addons, size_t n_dt_addons, InstalledDevicetree *state,
                               Measured *parameters_measured) {
  assert_se(dt_addons || n_dt_addons == 0);
  assert_se(state);

  for (size_t i = 0; i < n_dt_addons; i++) {
    const NamedAddon &addon = dt_addons[i];
    EFI_STATUS err =
        devicetree_install_from_memory(state, {static_cast<const uint8_t *>(addon.blob), addon.blob_size});
    if (EFI_ERROR(err)) {
      log_error(err, "Error loading addon devicetree, ignoring: %m");
      continue;
    }
    // What the kernel sees must be measured: stop installing further ones.
    if (!measure_named_addon(addon, EVENT_TAG_DEVICETREE_ADDON, "DTB", parameters_measured)) return;
  }
}

}  // namespace corvane
