// The probe: an EFI application packed as .zorva in place of the kernel image. It reports
// on the console (mirrored to COM1) what the stub handed over, one "PROBE " line each, and
// ends QEMU through isa-debug-exit:
//   PROBE load-options-size=<bytes>
//   PROBE load-options=<text>                 (when there are options)
//   PROBE initrd=none | PROBE initrd-size=<n> sha256=<hex>
//   PROBE var <name> size=<n> [text=<UTF-16 text>]   every LOADER_VENDOR_GUID variable
//   PROBE table <guid>                        every configuration table
//   PROBE loadimage=<path> status=<hex>      for each "probe-loadimage=<path>" option word
//   PROBE end
// Then it writes 0x10 to port 0xf4 (QEMU exits with 33). With "probe-return" in its load
// options it returns EFI_LOAD_ERROR instead, as a kernel image that fails to start.
//
// "probe-loadimage=\dir\file.efi" asks the firmware's LoadImage for that file (found on the
// first volume that has it, by its full device path, the firmware reading it) and reports
// the status; a loaded image is unloaded again without being started.
//
// It must be startable by the stub's own loader: no base relocations, so nothing in its
// static data may hold an address.
#include <cstddef>
#include <cstdint>

#include "efi/efi.h"
#include "efi/load-file.h"
#include "efi/simple-file-system.h"
#include "fundamental/sha256.h"
#include "tests/e2e/probe/tpm-dump.h"

namespace corvane {
// The shared SHA-256 code asserts through this; the probe just stops.
[[noreturn]] void efi_assert(const char *, const char *, unsigned, const char *) {
  for (;;) asm volatile("hlt");
}
}  // namespace corvane

namespace {

constexpr EFI_GUID LOADER_VENDOR = {0x4a67b082, 0x0a4c, 0x41cf, {0xb6, 0xc7, 0x44, 0x0b, 0x29, 0xbb, 0x8c, 0x4f}};
// The initrd media device path: vendor node (5568e427-68fc-4f3d-ac74-ca555231cc68), end.
struct __attribute__((packed)) InitrdPath {
  uint8_t vendor[4];
  EFI_GUID guid;
  uint8_t end[4];
};

EFI_SYSTEM_TABLE *st;

// A line buffer of UTF-16 text.
struct Line {
  char16_t text[1024];
  size_t n = 0;
  void put(char16_t c) {
    if (n + 3 < sizeof(text) / sizeof(text[0])) text[n++] = c;
  }
  void str(const char *s) {
    while (*s) put(static_cast<char16_t>(*s++));
  }
  void str16(const char16_t *s, size_t max) {
    for (size_t i = 0; i < max && s[i]; i++) put(s[i] < 0x20 || s[i] > 0x7e ? u'?' : s[i]);
  }
  void dec(uint64_t v) {
    char d[24];
    int k = 0;
    do d[k++] = static_cast<char>('0' + v % 10); while (v /= 10);
    while (k) put(static_cast<char16_t>(d[--k]));
  }
  void hex(uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; i--) {
      unsigned x = (v >> (4 * i)) & 0xf;
      put(static_cast<char16_t>(x < 10 ? '0' + x : 'a' + x - 10));
    }
  }
  void guid(const EFI_GUID &g) {
    hex(g.Data1, 8), put('-'), hex(g.Data2, 4), put('-'), hex(g.Data3, 4), put('-');
    hex(g.Data4[0], 2), hex(g.Data4[1], 2), put('-');
    for (int i = 2; i < 8; i++) hex(g.Data4[i], 2);
  }
  void emit() {
    text[n++] = u'\r';
    text[n++] = u'\n';
    text[n] = 0;
    st->ConOut->OutputString(st->ConOut, text);
    n = 0;
  }
};

bool contains(const char16_t *s, size_t units, const char *needle) {
  for (size_t i = 0; s && i < units; i++) {
    size_t k = 0;
    while (needle[k] && i + k < units && s[i + k] == static_cast<char16_t>(needle[k])) k++;
    if (!needle[k]) return true;
  }
  return false;
}

void report_initrd(EFI_BOOT_SERVICES *bs) {
  InitrdPath path = {{4, 3, 20, 0}, {0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}},
                     {0x7f, 0xff, 4, 0}};
  EFI_DEVICE_PATH *dp = reinterpret_cast<EFI_DEVICE_PATH *>(&path);
  EFI_HANDLE h = nullptr;
  Line l;
  void *iface = nullptr;
  if (bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL::guid, &dp, &h) != EFI_SUCCESS ||
      bs->HandleProtocol(h, &EFI_LOAD_FILE2_PROTOCOL::guid, &iface) != EFI_SUCCESS) {
    l.str("PROBE initrd=none");
    return l.emit();
  }
  auto *lf = static_cast<EFI_LOAD_FILE2_PROTOCOL *>(iface);
  UINTN size = 0;
  EFI_STATUS s = lf->LoadFile(lf, dp, false, &size, nullptr);
  void *buf = nullptr;
  if (s != EFI_BUFFER_TOO_SMALL || bs->AllocatePool(EfiLoaderData, size, &buf) != EFI_SUCCESS ||
      lf->LoadFile(lf, dp, false, &size, buf) != EFI_SUCCESS) {
    l.str("PROBE initrd=unreadable status=");
    l.hex(s, 16);
    return l.emit();
  }
  corvane::Sha256Ctx ctx;
  corvane::sha256_init_ctx(&ctx);
  corvane::sha256_process_bytes(buf, size, &ctx);
  uint8_t digest[32];
  corvane::sha256_finish_ctx(&ctx, digest);
  bs->FreePool(buf);
  l.str("PROBE initrd-size=");
  l.dec(size);
  l.str(" sha256=");
  for (uint8_t b : digest) l.hex(b, 2);
  l.emit();
}

size_t device_path_size(const EFI_DEVICE_PATH *dp) {
  const auto *p = reinterpret_cast<const uint8_t *>(dp);
  size_t size = 0;
  while (!(p[size] == END_DEVICE_PATH_TYPE && p[size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
    size_t node = p[size + 2] | p[size + 3] << 8;
    if (node < 4) return 0;
    size += node;
  }
  return size;
}

// The full device path of `name` on the first file-system volume that holds it, in pool
// memory; null when no volume has the file.
EFI_DEVICE_PATH *find_file_path(EFI_BOOT_SERVICES *bs, const char16_t *name, size_t name_units) {
  EFI_HANDLE *handles = nullptr;
  UINTN n = 0;
  if (bs->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::guid, nullptr, &n, &handles) !=
      EFI_SUCCESS)
    return nullptr;
  EFI_DEVICE_PATH *found = nullptr;
  for (UINTN i = 0; i < n && !found; i++) {
    void *iface = nullptr, *volume_path = nullptr;
    EFI_FILE_PROTOCOL *root = nullptr, *file = nullptr;
    if (bs->HandleProtocol(handles[i], &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::guid, &iface) != EFI_SUCCESS ||
        bs->HandleProtocol(handles[i], &EFI_DEVICE_PATH::guid, &volume_path) != EFI_SUCCESS)
      continue;
    auto *fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(iface);
    if (fs->OpenVolume(fs, &root) != EFI_SUCCESS) continue;
    bool exists = root->Open(root, &file, reinterpret_cast<const CHAR16 *>(name), EFI_FILE_MODE_READ, 0) == EFI_SUCCESS;
    if (exists) file->Close(file);
    root->Close(root);
    size_t volume_size = device_path_size(static_cast<EFI_DEVICE_PATH *>(volume_path));
    if (!exists || volume_size == 0) continue;
    size_t node_size = 4 + 2 * (name_units + 1);
    uint8_t *path = nullptr;
    if (bs->AllocatePool(EfiLoaderData, volume_size + node_size + 4, reinterpret_cast<void **>(&path)) != EFI_SUCCESS)
      break;
    __builtin_memcpy(path, volume_path, volume_size);
    uint8_t *node = path + volume_size;
    node[0] = MEDIA_DEVICE_PATH, node[1] = MEDIA_FILEPATH_DP;
    node[2] = static_cast<uint8_t>(node_size), node[3] = static_cast<uint8_t>(node_size >> 8);
    __builtin_memcpy(node + 4, name, 2 * name_units);
    node[4 + 2 * name_units] = node[5 + 2 * name_units] = 0;
    uint8_t *end = node + node_size;
    end[0] = END_DEVICE_PATH_TYPE, end[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE, end[2] = 4, end[3] = 0;
    found = reinterpret_cast<EFI_DEVICE_PATH *>(path);
  }
  bs->FreePool(handles);
  return found;
}

// Every "probe-loadimage=<path>" word of the options: LoadImage of that file, its status.
void report_loadimage(EFI_HANDLE image, EFI_BOOT_SERVICES *bs, const char16_t *options, size_t units) {
  static constexpr char KEY[] = "probe-loadimage=";
  constexpr size_t KEY_UNITS = sizeof(KEY) - 1;
  for (size_t i = 0; options && i + KEY_UNITS <= units; i++) {
    if ((i > 0 && options[i - 1] != u' ') || !contains(options + i, KEY_UNITS, KEY)) continue;
    char16_t name[256];
    size_t n = 0;
    for (size_t k = i + KEY_UNITS; k < units && options[k] && options[k] != u' ' && n + 1 < 256; k++)
      name[n++] = options[k];
    name[n] = 0;

    EFI_STATUS s = EFI_NOT_FOUND;
    if (EFI_DEVICE_PATH *path = find_file_path(bs, name, n)) {
      EFI_HANDLE child = nullptr;
      s = bs->LoadImage(false, image, path, nullptr, 0, &child);
      if (s == EFI_SUCCESS) bs->UnloadImage(child);
      bs->FreePool(path);
    }
    Line l;
    l.str("PROBE loadimage=");
    l.str16(name, n);
    l.str(" status=");
    l.hex(s, 16);
    l.emit();
  }
}

void report_variables(EFI_RUNTIME_SERVICES *rt) {
  char16_t name[256] = {0};
  EFI_GUID vendor{};
  for (;;) {
    UINTN size = sizeof(name);
    if (rt->GetNextVariableName(&size, name, &vendor) != EFI_SUCCESS) break;
    if (!(vendor == LOADER_VENDOR)) continue;
    uint8_t data[512];
    UINTN data_size = sizeof(data);
    UINT32 attributes = 0;
    EFI_STATUS s = rt->GetVariable(name, &vendor, &attributes, &data_size, data);
    Line l;
    l.str("PROBE var ");
    l.str16(name, 255);
    l.str(" size=");
    l.dec(data_size);
    if (s == EFI_SUCCESS && data_size % 2 == 0) {
      l.str(" text=");
      l.str16(reinterpret_cast<const char16_t *>(data), data_size / 2);
    }
    l.emit();
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table) {
  st = system_table;
  EFI_BOOT_SERVICES *bs = st->BootServices;
  Line l;

  void *iface = nullptr;
  const char16_t *options = nullptr;
  UINT32 options_size = 0;
  if (bs->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL::guid, &iface) == EFI_SUCCESS) {
    auto *li = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(iface);
    options = static_cast<const char16_t *>(li->LoadOptions);
    options_size = li->LoadOptionsSize;
  }
  l.str("PROBE load-options-size=");
  l.dec(options_size);
  l.emit();
  if (options && options_size) {
    l.str("PROBE load-options=");
    l.str16(options, options_size / 2);
    l.emit();
  }

  report_initrd(bs);
  report_variables(st->RuntimeServices);
  for (UINTN i = 0; i < st->NumberOfTableEntries; i++) {
    l.str("PROBE table ");
    l.guid(st->ConfigurationTable[i].VendorGuid);
    l.emit();
  }
  probe::report_tpm(st);
  report_loadimage(image, bs, options, options_size / 2);
  l.str("PROBE end");
  l.emit();

  if (contains(options, options_size / 2, "probe-return")) return EFI_LOAD_ERROR;
  asm volatile("outb %b0, %w1" : : "a"(uint8_t{0x10}), "Nd"(uint16_t{0xf4}));
  for (;;) asm volatile("hlt");
}
