// pack_cpio over a fuzzed directory: the input describes the entries of one directory
// (names, directory flag, unreadable flag, contents). Whatever they are, pack_cpio must
// not crash or halt, and an archive it returns must be a well-formed newc archive whose
// files all lie below the target directory and end with the trailer.
//
// Input: one selector byte (which suffixes to take), then entries of
//   flags (bit 0 directory, bit 1 unreadable), name length n, 2n bytes of UTF-16 name,
//   contents length (16-bit little endian), contents.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot/cpio.h"
#include "boot/util.h"
#include "tests/fuzz/common/fuzz-firmware.h"

namespace {

// One child of the fuzzed directory. Open handles point at these objects inside the entries
// vector, so the vector must not change while a handle is in use.
struct Entry {
  std::u16string name;
  bool directory = false;
  bool unreadable = false;
  std::vector<uint8_t> contents;
};

std::vector<Entry> entries;

// State behind each file protocol pointer handed out. proto has to stay the first member, because
// the callbacks cast the protocol pointer straight back to Handle.
struct Handle {
  EFI_FILE_PROTOCOL proto;
  int kind;  // 0 root, 1 the directory, 2 a file
  const Entry *entry;
  // Byte offset into the contents for a file, but an index into entries when a directory is being
  // listed.
  size_t position;
};

EFI_STATUS EFIAPI file_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **out, const CHAR16 *name, UINT64, UINT64);
// Handles come from new in new_handle and the opener owns them, so each must be closed exactly
// once.
EFI_STATUS EFIAPI file_close(EFI_FILE_PROTOCOL *self) {
  delete reinterpret_cast<Handle *>(self);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI file_read(EFI_FILE_PROTOCOL *self, UINTN *size, void *buffer);
EFI_STATUS EFIAPI file_get_info(EFI_FILE_PROTOCOL *self, const EFI_GUID *type, UINTN *size, void *buffer);

EFI_FILE_PROTOCOL *new_handle(int kind, const Entry *entry) {
  auto *h = new Handle{};
  h->proto.Revision = 0x10000;
  h->proto.Open = file_open;
  h->proto.Close = file_close;
  h->proto.Read = file_read;
  h->proto.GetInfo = file_get_info;
  h->kind = kind;
  h->entry = entry;
  return &h->proto;
}

// Builds the variable-length EFI_FILE_INFO for an entry, or for the directory itself when e is
// null. The name's NUL counts towards the size: a one-character name adds 4 bytes to the fixed
// part.
std::vector<uint8_t> info_record(const Entry *e) {
  std::u16string name = e ? e->name : u"d";
  std::vector<uint8_t> r(SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * 2);
  auto *info = reinterpret_cast<EFI_FILE_INFO *>(r.data());
  info->Size = r.size();
  info->FileSize = e && !e->directory ? e->contents.size() : 0;
  info->Attribute = (!e || e->directory) ? EFI_FILE_DIRECTORY : 0;
  std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * 2);
  return r;
}

// Lookup has two levels: the root knows just "\d", and that directory knows the fuzzed names. An
// unreadable entry still shows up in the listing and fails only here, when opened.
EFI_STATUS EFIAPI file_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **out, const CHAR16 *name, UINT64, UINT64) {
  auto *h = reinterpret_cast<Handle *>(self);
  std::u16string n(name);
  if (h->kind == 0) {
    if (n != u"\\d") return EFI_NOT_FOUND;
    *out = new_handle(1, nullptr);
    return EFI_SUCCESS;
  }
  if (h->kind != 1) return EFI_NOT_FOUND;
  // Names may repeat in the input; the first match wins, so a later duplicate is listed but its
  // contents are never reached.
  for (const Entry &e : entries)
    if (e.name == n) {
      if (e.unreadable) return EFI_DEVICE_ERROR;
      *out = new_handle(2, &e);
      return EFI_SUCCESS;
    }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI file_read(EFI_FILE_PROTOCOL *self, UINTN *size, void *buffer) {
  auto *h = reinterpret_cast<Handle *>(self);
  if (h->kind == 2) {
    if (h->entry->directory) return EFI_DEVICE_ERROR;
    // Clamped to what remains, so reading at the end succeeds with a size of 0, which is how EFI
    // signals end of file.
    size_t n = std::min<size_t>(*size, h->entry->contents.size() - h->position);
    if (n) std::memcpy(buffer, h->entry->contents.data() + h->position, n);
    h->position += n;
    *size = n;
    return EFI_SUCCESS;
  }
  // A successful read of size 0 ends the directory listing.
  if (h->position >= entries.size()) {
    *size = 0;
    return EFI_SUCCESS;
  }
  std::vector<uint8_t> r = info_record(&entries[h->position]);
  // The needed size is reported and position stays put, so a retry with a larger buffer gets this
  // same entry and not the next.
  if (*size < r.size()) {
    *size = r.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, r.data(), r.size());
  *size = r.size();
  h->position++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_get_info(EFI_FILE_PROTOCOL *self, const EFI_GUID *, UINTN *size, void *buffer) {
  auto *h = reinterpret_cast<Handle *>(self);
  std::vector<uint8_t> r = info_record(h->kind == 2 ? h->entry : nullptr);
  if (*size < r.size()) {
    *size = r.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, r.data(), r.size());
  *size = r.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **root) {
  *root = new_handle(0, nullptr);
  return EFI_SUCCESS;
}

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL volume = {0x10000, open_volume};
int device_marker;
EFI_HANDLE const device = reinterpret_cast<EFI_HANDLE>(&device_marker);

EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE h, const EFI_GUID *guid, void **iface) {
  if (h != device || *guid != EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::guid) return EFI_UNSUPPORTED;
  *iface = &volume;
  return EFI_SUCCESS;
}

fuzz::MinimalFirmware firmware;

// Parses one 8-digit newc header field. Lowercase hex is required, with uppercase B the sole
// exception: the trailer's "0000000B" gives 11, the length of "TRAILER!!!" plus its NUL.
uint32_t hex_word(const uint8_t *p) {
  uint32_t v = 0;
  for (int i = 0; i < 8; i++) {
    char c = static_cast<char>(p[i]);
    if (c >= '0' && c <= '9') v = v * 16 + (c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + (c - 'a' + 10);
    else if (c == 'B') v = v * 16 + 11;  // the trailer's namesize
    else std::abort();
  }
  return v;
}

// Walks the archive record by record until the trailer and aborts on the first malformed one. The
// trailer must be the last record and end exactly at size, so trailing bytes fail too.
void check_archive(const uint8_t *a, size_t size, const char *directory) {
  if (size % 4 != 0) std::abort();
  std::string prefix = std::string(directory) + "/";
  size_t at = 0;
  for (;;) {
    if (size - at < 110 || std::memcmp(a + at, "070701", 6) != 0) std::abort();
    // A newc header is 6 magic bytes and thirteen 8-digit fields, 110 bytes in all. Mode is field
    // 1 (6 + 8 = 14), filesize field 6 (54) and namesize field 11 (94).
    uint32_t mode = hex_word(a + at + 14), filesize = hex_word(a + at + 54), namesize = hex_word(a + at + 94);
    // The subtraction cannot wrap, since at least 110 bytes were found to remain just above.
    if (namesize == 0 || size - at - 110 < namesize || a[at + 110 + namesize - 1] != 0) std::abort();
    std::string name(reinterpret_cast<const char *>(a + at + 110), namesize - 1);
    if (name.find('\0') != std::string::npos) std::abort();
    // Name and data are each padded to 4 bytes, counted from the archive's start. A trailer at
    // offset 0 ends at 110 + 11 = 121, so next becomes 124.
    size_t next = (at + 110 + namesize + 3) & ~size_t(3);
    next = (next + filesize + 3) & ~size_t(3);
    if (next > size) std::abort();
    if (name == "TRAILER!!!") {
      if (next != size || mode != 0) std::abort();
      return;
    }
    // The octal bit marks regular files; directory records lack it and may therefore name the
    // target directory or its parents.
    if ((mode & 0100000) && (name.compare(0, prefix.size(), prefix) != 0 || name.size() > prefix.size() + 255))
      std::abort();
    at = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  firmware.install();
  firmware.bs.HandleProtocol = handle_protocol;  // the device holding the fuzzed tree

  static const struct {
    const char16_t *take, *leave_out;
  } selectors[] = {{u".cred", nullptr}, {u".raw", u".confext.raw"}, {u".confext.raw", nullptr}, {u"", nullptr}};
  // The first byte picks the suffix pair modulo 4: a 5 selects ".raw" while leaving out
  // ".confext.raw".
  const auto &sel = selectors[data[0] % 4];

  entries.clear();
  size_t at = 1;
  // An entry needs at least its flag and name length bytes; the cap of 64 bounds the work per
  // input.
  while (at + 2 <= size && entries.size() < 64) {
    Entry e;
    e.directory = data[at] & 1;
    e.unreadable = data[at] & 2;
    size_t n = data[at + 1];
    at += 2;
    // A name cut short by the end of input drops the whole entry, whereas short contents are
    // merely truncated and a missing length leaves them empty.
    if (size - at < 2 * n) break;
    for (size_t i = 0; i < n; i++) {
      char16_t c = static_cast<char16_t>(data[at + 2 * i] | data[at + 2 * i + 1] << 8);
      if (c == 0) break;  // a name ends at its first NUL, as firmware records do
      e.name.push_back(c);
    }
    // Skips all 2n bytes even if a NUL ended the name early, keeping the parser in step with the
    // contents length that follows.
    at += 2 * n;
    if (size - at >= 2) {
      size_t len = data[at] | data[at + 1] << 8;
      at += 2;
      len = std::min(len, size - at);
      e.contents.assign(data + at, data + at + len);
      at += len;
    }
    entries.push_back(std::move(e));
  }

  EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
  loaded_image.DeviceHandle = device;
  corvane::iovec archive{};
  bool measured = true;
  EFI_STATUS err = corvane::pack_cpio(&loaded_image, u"\\d", sel.take, sel.leave_out,
                                      corvane::CPIO_TARGET_GLOBAL_CREDENTIALS, u"fuzz", &archive, &measured);
  if (EFI_ERROR(err)) std::abort();  // the directory always opens and reads
  if (measured) std::abort();        // there is no TPM
  // A null base with success is a valid outcome, but then the length has to be 0 as well.
  if (archive.iov_base) {
    check_archive(static_cast<const uint8_t *>(archive.iov_base), archive.iov_len,
                  corvane::CPIO_TARGET_GLOBAL_CREDENTIALS.directory);
    std::free(archive.iov_base);
  } else if (archive.iov_len != 0) {
    std::abort();
  }
  return 0;
}
