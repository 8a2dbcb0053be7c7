// PE/COFF header checks and the location of payload sections by name.
#include "boot/pe.h"

#include "boot/chid.h"
#include "boot/devicetree.h"
#include "boot/efi-log.h"
#include "boot/util.h"

namespace corvane {

namespace {

// Header fields are read through byte copies: outside input may place a header at any
// byte, and PE32 and PE32+ headers share the bytes at e_lfanew.
template <class T>
T read_field(const void *base, size_t offset) {
  T v;
  __builtin_memcpy(&v, static_cast<const uint8_t *>(base) + offset, sizeof(v));
  return v;
}

constexpr size_t OPT = offsetof(PeHeader64, OptionalHeader);

uint16_t optional_magic(const PeHeader64 *pe) { return read_field<uint16_t>(pe, OPT); }

uint32_t number_of_rva_and_sizes(const PeHeader64 *pe) {
  return optional_magic(pe) == IMAGE_NT_OPTIONAL_HDR32_MAGIC
             ? read_field<uint32_t>(pe, OPT + offsetof(PeOptionalHeader32, NumberOfRvaAndSizes))
             : read_field<uint32_t>(pe, OPT + offsetof(PeOptionalHeader64, NumberOfRvaAndSizes));
}

// Name comparison over the 8 bytes of a header: both end at the same NUL, or both run to
// 8 bytes.
bool section_name_equal(const PeSectionHeader &header, const char *name) {
  for (size_t k = 0; k < PE_SECTION_NAME_SIZE; k++) {
    if (static_cast<uint8_t>(name[k]) != header.Name[k]) return false;
    if (name[k] == '\0') return true;
  }
  return name[PE_SECTION_NAME_SIZE] == '\0';
}

bool name_is(const char *a, const char *b) {
  for (;; a++, b++) {
    if (*a != *b) return false;
    if (*a == '\0') return true;
  }
}

bool names_need_hardware_match(const char *const *names) {
  for (; *names; names++)
    if (name_is(*names, UKI_SECTION_NAMES[UKI_SECTION_DTBAUTO]) || name_is(*names, UKI_SECTION_NAMES[UKI_SECTION_EFIFW]))
      return true;
  return false;
}

}  // namespace

bool verify_pe(const DosHeader *dos, const PeHeader64 *pe, bool allow_compatibility) {
  assert_se(dos);
  assert_se(pe);
  if (memcmp(pe->Signature, PE_SIGNATURE, sizeof(PE_SIGNATURE)) != 0) return false;
  uint16_t machine = read_field<uint16_t>(pe, offsetof(PeHeader64, FileHeader) + offsetof(CoffFileHeader, Machine));
  if (!(machine == IMAGE_FILE_MACHINE_AMD64 || (allow_compatibility && machine == IMAGE_FILE_MACHINE_UNKNOWN)))
    return false;
  if (read_field<uint16_t>(pe, offsetof(PeHeader64, FileHeader) + offsetof(CoffFileHeader, NumberOfSections)) == 0)
    return false;
  uint16_t optional_size =
      read_field<uint16_t>(pe, offsetof(PeHeader64, FileHeader) + offsetof(CoffFileHeader, SizeOfOptionalHeader));
  switch (optional_magic(pe)) {
    case IMAGE_NT_OPTIONAL_HDR32_MAGIC:
      return optional_size >= PE_OPTIONAL_HEADER32_FIXED_SIZE + 6 * sizeof(PeDataDirectory) &&
             number_of_rva_and_sizes(pe) > 5;
    case IMAGE_NT_OPTIONAL_HDR64_MAGIC:
      return optional_size >= PE_OPTIONAL_HEADER64_FIXED_SIZE + 6 * sizeof(PeDataDirectory) &&
             number_of_rva_and_sizes(pe) > 5;
    default:
      return false;
  }
}

const PeHeader64 *pe_headers_from_buffer(std::span<const uint8_t> buf, bool allow_compatibility,
                                         uint64_t *ret_lfanew) {
  if (buf.size() < sizeof(DosHeader)) return nullptr;
  if (buf[0] != DOS_MAGIC[0] || buf[1] != DOS_MAGIC[1]) return nullptr;
  const auto *dos = reinterpret_cast<const DosHeader *>(buf.data());
  uint64_t lfanew = read_field<uint32_t>(dos, offsetof(DosHeader, e_lfanew));
  if (lfanew < sizeof(DosHeader) || lfanew > buf.size()) return nullptr;
  if (buf.size() - lfanew < PE_HEADER_MIN_SIZE) return nullptr;
  const auto *pe = reinterpret_cast<const PeHeader64 *>(buf.data() + lfanew);
  if (!verify_pe(dos, pe, allow_compatibility)) return nullptr;
  if (ret_lfanew) *ret_lfanew = lfanew;
  return pe;
}

EFI_STATUS pe_section_table_from_base(std::span<const uint8_t> buf, const PeSectionHeader **ret_section_table,
                                      size_t *ret_n_section_table, uint32_t *ret_size_of_image) {
  assert_se(buf.data());
  uint64_t lfanew = 0;
  const PeHeader64 *pe = pe_headers_from_buffer(buf, /*allow_compatibility=*/false, &lfanew);
  if (!pe) return EFI_LOAD_ERROR;

  uint64_t table_offset = lfanew + pe_section_table_offset(pe->FileHeader.SizeOfOptionalHeader);
  uint64_t n = pe->FileHeader.NumberOfSections;
  if (table_offset > buf.size() || buf.size() - table_offset < n * sizeof(PeSectionHeader)) return EFI_LOAD_ERROR;

  *ret_section_table = reinterpret_cast<const PeSectionHeader *>(buf.data() + table_offset);
  *ret_n_section_table = n;
  if (ret_size_of_image) *ret_size_of_image = read_field<uint32_t>(pe, OPT + offsetof(PeOptionalHeader64, SizeOfImage));
  return EFI_SUCCESS;
}

PeDataDirectory pe_data_directory(const PeHeader64 *pe, uint32_t index) {
  assert_se(pe);
  bool pe32 = optional_magic(pe) == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  uint64_t fixed = pe32 ? PE_OPTIONAL_HEADER32_FIXED_SIZE : PE_OPTIONAL_HEADER64_FIXED_SIZE;
  uint64_t declared = number_of_rva_and_sizes(pe);
  uint64_t optional_size = pe->FileHeader.SizeOfOptionalHeader;
  uint64_t in_header = optional_size > fixed ? (optional_size - fixed) / sizeof(PeDataDirectory) : 0;
  // verify_pe let through at least six; the readable header holds all sixteen.
  if (index >= declared || index >= in_header || index >= IMAGE_NUMBEROF_DIRECTORY_ENTRIES) return {0, 0};
  return read_field<PeDataDirectory>(pe, OPT + fixed + uint64_t{index} * sizeof(PeDataDirectory));
}

EFI_STATUS pe_buffer_has_signature(std::span<const uint8_t> file, bool *ret_has_signature) {
  assert_se(file.data());
  const PeHeader64 *pe = pe_headers_from_buffer(file, /*allow_compatibility=*/false, nullptr);
  if (!pe) return EFI_LOAD_ERROR;
  *ret_has_signature = pe_data_directory(pe, IMAGE_DIRECTORY_ENTRY_SECURITY).Size != 0;
  return EFI_SUCCESS;
}

void pe_locate_sections_internal(const PeSectionHeader *section_table, size_t n_section_table,
                                 const char *const *names, uint64_t validate_base, uint64_t size_limit,
                                 std::span<const uint8_t> hwids, const HwidsEntry *hwids_entry,
                                 SectionExtent *sections) {
  assert_se(section_table || n_section_table == 0);
  assert_se(names);
  assert_se(sections);

  for (size_t i = 0; names[i]; i++) {
    bool is_dtbauto = name_is(names[i], UKI_SECTION_NAMES[UKI_SECTION_DTBAUTO]);
    bool is_efifw = name_is(names[i], UKI_SECTION_NAMES[UKI_SECTION_EFIFW]);
    // Hardware-chosen sections are only picked from a loaded image, whose bytes can be read.
    if ((is_dtbauto || is_efifw) && validate_base == 0) continue;

    for (size_t j = 0; j < n_section_table; j++) {
      PeSectionHeader header;
      __builtin_memcpy(&header, section_table + j, sizeof(header));
      if (!section_name_equal(header, names[i])) continue;

      uint64_t end = uint64_t{header.VirtualAddress} + header.VirtualSize;
      if (end > size_limit) continue;
      if (validate_base != 0 && validate_base > UINT64_MAX - end) continue;

      if (is_dtbauto || is_efifw) {
        std::span<const uint8_t> blob(
            reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(validate_base + header.VirtualAddress)),
            header.VirtualSize);
        bool use = is_dtbauto ? dtb_is_for_this_machine(blob, hwids, hwids_entry, j)
                              : efifw_is_for_this_machine(blob, hwids, hwids_entry, j);
        if (!use) continue;
      }

      sections[i] = SectionExtent{
          .memory_size = header.VirtualSize,
          .memory_offset = header.VirtualAddress,
          .file_size = header.VirtualSize < header.SizeOfRawData ? header.VirtualSize : header.SizeOfRawData,
          .file_offset = header.PointerToRawData,
      };
      break;
    }
  }
}

void pe_locate_sections(const PeSectionHeader *section_table, size_t n_section_table, const char *const *names,
                        uint64_t validate_base, uint64_t size_limit, SectionExtent *sections) {
  if (names_need_hardware_match(names)) assert_se(validate_base != 0);

  if (!names_need_hardware_match(names)) {
    pe_locate_sections_internal(section_table, n_section_table, names, validate_base, size_limit, {}, nullptr,
                                sections);
    return;
  }

  SectionExtent hwids_section[UKI_SECTION_TABLE_SIZE] = {};
  pe_locate_sections_internal(section_table, n_section_table, UKI_HWIDS_SECTION_NAMES, validate_base, size_limit,
                              {}, nullptr, hwids_section);
  if (!section_present(hwids_section[0])) {
    // Without hardware ids a .dtbauto can only match the firmware's devicetree.
    pe_locate_sections_internal(section_table, n_section_table, names, validate_base, size_limit, {}, nullptr,
                                sections);
    return;
  }
  std::span<const uint8_t> hwids(
      reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(validate_base + hwids_section[0].memory_offset)),
      hwids_section[0].memory_size);

  const HwidsEntry *entry = nullptr;
  EFI_STATUS err;
  // A firmware devicetree decides the .dtbauto by itself.
  if (!firmware_devicetree()) {
    err = chid_match(hwids, HWIDS_TYPE_DEVICETREE, &entry);
    if (!EFI_ERROR(err))
      pe_locate_sections_internal(section_table, n_section_table, names, validate_base, size_limit, hwids, entry,
                                  sections);
    else if (err == EFI_NOT_FOUND)
      log_debug(err, "HWID matching failed, no DT blob will be selected: %m");
    else
      log_error(err, "HWID matching failed, no DT blob will be selected: %m");
  }

  err = chid_match(hwids, HWIDS_TYPE_FIRMWARE, &entry);
  if (!EFI_ERROR(err)) {
    pe_locate_sections_internal(section_table, n_section_table, names, validate_base, size_limit, hwids, entry,
                                sections);
    return;
  }
  if (err == EFI_NOT_FOUND)
    log_debug(err, "No UEFI FW will be selected: %m");
  else
    log_error(err, "No UEFI FW will be selected: %m");
  pe_locate_sections_internal(section_table, n_section_table, names, validate_base, size_limit, {}, nullptr,
                              sections);
}

EFI_STATUS pe_locate_profile_sections(const PeSectionHeader *section_table, size_t n_section_table,
                                      uint32_t profile, uint64_t validate_base, uint64_t size_limit,
                                      SectionExtent *sections) {
  const char *profile_name = UKI_SECTION_NAMES[UKI_SECTION_PROFILE];

  if (profile == UINT32_MAX) {
    if (!section_table) return EFI_NOT_FOUND;
    assert_se(n_section_table > 0);
    size_t n = 0;
    while (n < n_section_table && !section_name_equal(section_table[n], profile_name)) n++;
    pe_locate_sections(section_table, n, UKI_SECTION_NAMES, validate_base, size_limit, sections);
    return EFI_SUCCESS;
  }

  if (!section_table || n_section_table == 0) return EFI_NOT_FOUND;
  const PeSectionHeader *start = nullptr;
  uint32_t seen = 0;
  for (size_t j = 0; j < n_section_table; j++) {
    if (!section_name_equal(section_table[j], profile_name)) continue;
    if (seen++ == profile) {
      start = section_table + j;
      break;
    }
  }
  if (!start) return EFI_NOT_FOUND;
  assert_se(start >= section_table);
  assert_se(start < section_table + n_section_table);
  assert_se(section_name_equal(*start, profile_name));

  const PeSectionHeader *end = start + 1;
  while (end < section_table + n_section_table && !section_name_equal(*end, profile_name)) end++;
  pe_locate_sections(start, static_cast<size_t>(end - start), UKI_SECTION_NAMES, validate_base, size_limit,
                     sections);
  return EFI_SUCCESS;
}

EFI_STATUS pe_buffer_locate_sections(std::span<const uint8_t> file, SectionExtent *sections) {
  const PeSectionHeader *table = nullptr;
  size_t n = 0;
  uint32_t size_of_image = 0;
  EFI_STATUS err = pe_section_table_from_base(file, &table, &n, &size_of_image);
  if (EFI_ERROR(err)) return err;

  pe_locate_sections_internal(table, n, UKI_SECTION_NAMES, /*validate_base=*/0, size_of_image, {}, nullptr,
                              sections);
  for (size_t i = 0; i < UKI_SECTION_COUNT; i++) {
    SectionExtent &s = sections[i];
    if (s.file_offset > file.size() || file.size() - s.file_offset < s.file_size) s = SectionExtent{};
  }
  return EFI_SUCCESS;
}

char *pe_section_to_str8(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *section) {
  assert_se(loaded_image);
  assert_se(section);
  if (!section_present(*section)) return nullptr;
  const uint8_t *text = static_cast<const uint8_t *>(loaded_image->ImageBase) + section->memory_offset;
  const void *nul = memchr(text, 0, section->memory_size);
  size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - text) : section->memory_size;
  char *copy = static_cast<char *>(xmalloc(len + 1));
  memcpy(copy, text, len);
  copy[len] = '\0';
  return copy;
}

}  // namespace corvane
