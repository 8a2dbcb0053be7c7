#include "boot/chid.h"

#include "boot/efi-log.h"
#include "boot/efi-string.h"
#include "boot/smbios.h"
#include "boot/util.h"
#include "efi/edid.h"
#include "fundamental/little-endian.h"
#include "fundamental/sha1.h"

namespace corvane {

namespace {

constexpr uint32_t SHA1_INITIAL_STATE[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

constexpr size_t SMBIOS_SYSTEM_INFO_MIN_LENGTH = 27;
constexpr size_t SMBIOS_BASEBOARD_INFO_MIN_LENGTH = 8;

// The six SMBIOS strings of fields 0-5, pointing into the firmware's table.
struct SmbiosStringCache {
  bool filled;
  const char *strings[CHID_FIELD_BASEBOARD_PRODUCT + 1];
};
SmbiosStringCache smbios_cache;

const char *smbios_string_at(const SmbiosHeader *p, size_t left, size_t index_offset) {
  uint8_t nr = reinterpret_cast<const uint8_t *>(p)[index_offset];
  return nr == 0 ? nullptr : smbios_get_string(p, nr, left);
}

void smbios_cache_fill() {
  if (smbios_cache.filled) return;
  size_t left = 0;
  if (const SmbiosHeader *p = smbios_get_table_by_type(1, SMBIOS_SYSTEM_INFO_MIN_LENGTH, &left)) {
    smbios_cache.strings[CHID_FIELD_MANUFACTURER] = smbios_string_at(p, left, 4);
    smbios_cache.strings[CHID_FIELD_FAMILY] = smbios_string_at(p, left, 26);
    smbios_cache.strings[CHID_FIELD_PRODUCT_NAME] = smbios_string_at(p, left, 5);
    smbios_cache.strings[CHID_FIELD_PRODUCT_SKU] = smbios_string_at(p, left, 25);
  }
  if (const SmbiosHeader *p = smbios_get_table_by_type(2, SMBIOS_BASEBOARD_INFO_MIN_LENGTH, &left)) {
    smbios_cache.strings[CHID_FIELD_BASEBOARD_MANUFACTURER] = smbios_string_at(p, left, 4);
    smbios_cache.strings[CHID_FIELD_BASEBOARD_PRODUCT] = smbios_string_at(p, left, 5);
  }
  smbios_cache.filled = true;
}

// Field 11 from the EDID discovered protocol, or null.
char16_t *edid_panel_field() {
  EFI_EDID_DISCOVERED_PROTOCOL *edid = nullptr;
  if (EFI_ERROR(locate_protocol(&edid)) || !edid || !edid->Edid) return nullptr;
  char16_t text[8];
  if (!edid_panel_text({edid->Edid, edid->SizeOfEdid}, text)) return nullptr;
  return xstrndup16(text, SIZE_MAX);
}

void sha1_finish(Sha1Ctx *ctx, uint8_t digest[SHA1_DIGEST_SIZE]) {
  uint8_t length[8];
  for (int i = 0; i < 4; i++) {
    length[i] = static_cast<uint8_t>(ctx->count[1] >> (24 - 8 * i));
    length[4 + i] = static_cast<uint8_t>(ctx->count[0] >> (24 - 8 * i));
  }
  static constexpr uint8_t pad[64] = {0x80};
  size_t used = (ctx->count[0] >> 3) & 63;
  sha1_process_bytes(pad, used < 56 ? 56 - used : 120 - used, ctx);
  sha1_process_bytes(length, sizeof(length), ctx);
  for (int i = 0; i < 5; i++)
    for (int b = 0; b < 4; b++) digest[4 * i + b] = static_cast<uint8_t>(ctx->state[i] >> (24 - 8 * b));
}

void sha1_process_utf16(const char16_t *s, Sha1Ctx *ctx) {
  for (; *s; s++) {
    uint8_t unit[2] = {static_cast<uint8_t>(*s), static_cast<uint8_t>(*s >> 8)};
    sha1_process_bytes(unit, sizeof(unit), ctx);
  }
}

}  // namespace

void chid_smbios_cache_reset() { smbios_cache = SmbiosStringCache{}; }

char16_t *smbios_field_to_chid_text(const char *s) {
  if (!s) return xstrndup16(u"", SIZE_MAX);
  while (*s == ' ') s++;
  while (*s == '0') s++;
  size_t n = strlen8(s);
  while (n > 0 && s[n - 1] == ' ') n--;
  return xstrn8_to_16(s, n);
}

bool edid_panel_text(std::span<const uint8_t> edid, char16_t ret_text[8]) {
  if (edid.size() < EDID_BLOCK_SIZE || memcmp(edid.data(), EDID_HEADER, sizeof(EDID_HEADER)) != 0) return false;

  uint16_t manufacturer = static_cast<uint16_t>(edid[8] << 8 | edid[9]);
  uint16_t product = static_cast<uint16_t>(edid[10] | edid[11] << 8);
  for (int i = 0; i < 3; i++) {
    unsigned letter = (manufacturer >> (10 - 5 * i)) & 0x1f;
    if (letter > 26) return false;
    ret_text[i] = static_cast<char16_t>(0x40 + letter);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  for (int i = 0; i < 4; i++) ret_text[3 + i] = static_cast<char16_t>(HEX[(product >> (12 - 4 * i)) & 0xf]);
  ret_text[7] = 0;
  return true;
}

void chid_calculate(const char16_t *const fields[CHID_FIELD_COUNT], EFI_GUID ret_chids[CHID_COUNT]) {
  assert_se(fields);
  assert_se(ret_chids);

  for (size_t i = 0; i < CHID_COUNT; i++) {
    ret_chids[i] = EFI_GUID{};
    Sha1Ctx ctx;
    __builtin_memcpy(ctx.state, SHA1_INITIAL_STATE, sizeof(ctx.state));
    ctx.count[0] = ctx.count[1] = 0;
    sha1_process_bytes(CHID_NAMESPACE, sizeof(CHID_NAMESPACE), &ctx);

    bool complete = true;
    for (uint32_t j = 0; j < CHID_FIELD_COUNT; j++) {
      if (!(CHID_MASKS[i] & (1u << j))) continue;
      if (!fields[j]) {
        complete = false;
        break;
      }
      if (j > 0) sha1_process_utf16(u"&", &ctx);
      sha1_process_utf16(fields[j], &ctx);
    }

    if (complete) {
      uint8_t d[SHA1_DIGEST_SIZE];
      sha1_finish(&ctx, d);
      EFI_GUID &g = ret_chids[i];
      g.Data1 = uint32_t{d[0]} << 24 | uint32_t{d[1]} << 16 | uint32_t{d[2]} << 8 | d[3];
      g.Data2 = static_cast<uint16_t>(d[4] << 8 | d[5]);
      g.Data3 = static_cast<uint16_t>(((d[6] << 8 | d[7]) & 0x0fff) | 0x5000);
      g.Data4[0] = static_cast<uint8_t>((d[8] & 0x3f) | 0x80);
      for (int k = 1; k < 8; k++) g.Data4[k] = d[8 + k];
      memset(d, 0, sizeof(d));
    }
    memset(&ctx, 0, sizeof(ctx));
  }
}

EFI_STATUS hwids_match(std::span<const uint8_t> hwids, uint32_t match_type, const EFI_GUID chids[CHID_COUNT],
                       const HwidsEntry **ret_entry) {
  assert_se(chids);
  assert_se(ret_entry);
  constexpr size_t ENTRY = sizeof(HwidsEntry);

  // Every entry must leave at least one byte of the table after it; the strings follow.
  size_t n = 0;
  for (; (n + 1) * ENTRY < hwids.size(); n++) {
    const uint8_t *e = hwids.data() + n * ENTRY;
    uint32_t descriptor = load_le32(e + offsetof(HwidsEntry, descriptor));
    if (descriptor == 0) break;
    uint32_t type = hwids_entry_type(descriptor);
    if (type != HWIDS_TYPE_DEVICETREE && type != HWIDS_TYPE_FIRMWARE) return EFI_UNSUPPORTED;

    uint32_t offsets[2] = {load_le32(e + offsetof(HwidsEntry, name_offset)),
                           load_le32(e + offsetof(HwidsEntry, compatible_offset))};
    for (uint32_t offset : offsets) {
      if (offset >= hwids.size()) return EFI_INVALID_PARAMETER;
      if (offset != 0 && !memchr(hwids.data() + offset, 0, hwids.size() - offset)) return EFI_INVALID_PARAMETER;
    }
  }
  if (n == 0) return EFI_NOT_FOUND;

  // The priority list, not the entry order, decides between entries.
  for (uint8_t c : CHID_PRIORITY) {
    for (size_t k = 0; k < n; k++) {
      const uint8_t *e = hwids.data() + k * ENTRY;
      if (hwids_entry_type(load_le32(e)) != match_type) continue;
      if (memcmp(e + offsetof(HwidsEntry, chid), &chids[c], sizeof(EFI_GUID)) != 0) continue;
      *ret_entry = reinterpret_cast<const HwidsEntry *>(e);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS chid_match(std::span<const uint8_t> hwids, uint32_t match_type, const HwidsEntry **ret_entry) {
  assert_se(hwids.data());
  assert_se(ret_entry);

  smbios_cache_fill();
  char16_t *fields[CHID_FIELD_COUNT] = {};
  for (uint32_t j = 0; j <= CHID_FIELD_BASEBOARD_PRODUCT; j++)
    fields[j] = smbios_field_to_chid_text(smbios_cache.strings[j]);
  fields[CHID_FIELD_EDID_PANEL] = edid_panel_field();

  EFI_GUID chids[CHID_COUNT];
  chid_calculate(fields, chids);
  for (char16_t *f : fields) free(f);

  return hwids_match(hwids, match_type, chids, ret_entry);
}

const char *hwids_entry_compatible(std::span<const uint8_t> hwids, const HwidsEntry *entry, uint32_t type,
                                   size_t *ret_len) {
  if (!entry || hwids.empty()) return nullptr;
  const auto *e = reinterpret_cast<const uint8_t *>(entry);
  uint32_t compatible_offset = load_le32(e + offsetof(HwidsEntry, compatible_offset));
  if (hwids_entry_type(load_le32(e + offsetof(HwidsEntry, descriptor))) != type) return nullptr;
  if (compatible_offset == 0 || compatible_offset >= hwids.size()) return nullptr;
  const void *nul = memchr(hwids.data() + compatible_offset, 0, hwids.size() - compatible_offset);
  if (!nul) return nullptr;
  *ret_len = static_cast<size_t>(static_cast<const uint8_t *>(nul) - (hwids.data() + compatible_offset));
  return reinterpret_cast<const char *>(hwids.data() + compatible_offset);
}

bool efifw_is_for_this_machine(std::span<const uint8_t> blob, std::span<const uint8_t> hwids,
                               const HwidsEntry *entry, size_t section_index) {
  size_t wanted_len = 0;
  const char *wanted = hwids_entry_compatible(hwids, entry, HWIDS_TYPE_FIRMWARE, &wanted_len);
  if (!wanted) return false;

  bool valid = reinterpret_cast<uintptr_t>(blob.data()) % EFIFW_ALIGNMENT == 0 && blob.size() >= sizeof(EfiFwHeader);
  uint64_t header_len = 0, fwid_len = 0;
  if (valid) {
    header_len = load_le32(blob.data() + offsetof(EfiFwHeader, header_len));
    fwid_len = load_le32(blob.data() + offsetof(EfiFwHeader, fwid_len));
    uint64_t payload_len = load_le32(blob.data() + offsetof(EfiFwHeader, payload_len));
    valid = load_le32(blob.data() + offsetof(EfiFwHeader, magic)) == EFIFW_MAGIC &&
            header_len >= sizeof(EfiFwHeader) && fwid_len != 0 &&
            header_len + fwid_len + payload_len <= blob.size();
  }
  if (valid) {
    // The id's first NUL must be its last byte.
    const void *nul = memchr(blob.data() + header_len, 0, fwid_len);
    valid = nul == blob.data() + header_len + fwid_len - 1;
  }
  if (!valid) {
    log_error(EFI_INVALID_PARAMETER, "Found bad efifw blob in PE section %zu", section_index);
    return false;
  }
  return wanted_len + 1 == fwid_len && memcmp(blob.data() + header_len, wanted, wanted_len) == 0;
}

}  // namespace corvane
