/* Test launcher: starts a kernel image from the ESP the way a chosen loader would, so the
 * EFI entries of zorva can be driven without corvane-stub.
 *
 * Built twice from this file: as an x64 EFI application (LAUNCHER_X64) and as an IA-32 one.
 * It reads \launcher.cfg from its own volume, one "key=value" per line:
 *   image=\zorva.efi          the kernel image
 *   mode=loadimage            LoadImage/StartImage (x64 firmware)
 *   mode=handover             the EFI hand-over entry: 64-bit on x64, 32-bit on IA-32
 *   mode=compat               IA-32 only: sections copied, the .compat IA-32 entry called
 *   options=TEXT              load options (UTF-16 with NUL), or the hand-over command line
 *   loadfile2=\initrd.img     serve this file as the initrd through LoadFile2 on the vendor
 *                             media device path
 *   bp_initrd=\file.img       hand-over: a file the launcher loads itself and records in
 *                             boot_params' ramdisk fields
 *   bp_secure_boot=N          hand-over: the loader's secure_boot value
 *   bp_cc_blob=N              hand-over: the loader's cc_blob_address (a stale one: this
 *                             is no SEV guest)
 *   device_path=1             loadimage: give LoadImage the image's full device path (its
 *                             volume's path and a file-path node), as a boot manager does,
 *                             instead of none
 *   shim_lock=\allow.lst      install a stand-in for shim's lock protocol before the start:
 *                             its Verify accepts a buffer whose SHA-256 is listed in this
 *                             file (64 hex digits a line)
 *   addon=\x.addon.efi        hand this file over as an add-on, as a boot loader does: a
 *                             LoadFile2 protocol on a vendor media path (the add-on GUID)
 *                             followed by a file-path node of this name; up to 4 lines
 *   dbx=\update.auth          append this authenticated signature list to dbx (x64 only)
 *                             before the start
 * It prints "launcher: ..." lines and, when the image comes back, the status it returned.
 *
 * The UEFI definitions here are only those it uses, in the width of the build. */

#include <stddef.h>
#include <stdint.h>

#ifdef LAUNCHER_X64
#define EFIAPI __attribute__((ms_abi))
#define SYSVAPI __attribute__((sysv_abi))
#else
#define EFIAPI
#define SYSVAPI
#endif

typedef uintptr_t UINTN;
typedef UINTN EFI_STATUS;
typedef void *EFI_HANDLE;
typedef uint16_t CHAR16;
typedef uint64_t EFI_PHYSICAL_ADDRESS;

#define ERROR_BIT ((UINTN)1 << (sizeof(UINTN) * 8 - 1))
#define EFI_SUCCESS 0
#define EFI_INVALID_PARAMETER (ERROR_BIT | 2)
#define EFI_BUFFER_TOO_SMALL (ERROR_BIT | 5)
#define EFI_NOT_FOUND (ERROR_BIT | 14)
#define EFI_LOAD_ERROR (ERROR_BIT | 1)
#define EFI_SECURITY_VIOLATION (ERROR_BIT | 26)

typedef struct {
  uint32_t d1;
  uint16_t d2, d3;
  uint8_t d4[8];
} EFI_GUID;

typedef struct {
  uint64_t Signature;
  uint32_t Revision, HeaderSize, CRC32, Reserved;
} EFI_TABLE_HEADER;

typedef struct SIMPLE_TEXT_OUT {
  void *Reset;
  EFI_STATUS(EFIAPI *OutputString)(struct SIMPLE_TEXT_OUT *self, const CHAR16 *s);
} SIMPLE_TEXT_OUT;

typedef struct {
  EFI_TABLE_HEADER Hdr;
  void *RaiseTPL, *RestoreTPL;
  EFI_STATUS(EFIAPI *AllocatePages)(uint32_t type, uint32_t memory_type, UINTN pages, EFI_PHYSICAL_ADDRESS *memory);
  void *FreePages, *GetMemoryMap;
  EFI_STATUS(EFIAPI *AllocatePool)(uint32_t type, UINTN size, void **buffer);
  void *FreePool;
  void *CreateEvent, *SetTimer, *WaitForEvent, *SignalEvent, *CloseEvent, *CheckEvent;
  EFI_STATUS(EFIAPI *InstallProtocolInterface)(EFI_HANDLE *handle, const EFI_GUID *guid, uint32_t type, void *iface);
  void *ReinstallProtocolInterface, *UninstallProtocolInterface;
  EFI_STATUS(EFIAPI *HandleProtocol)(EFI_HANDLE handle, const EFI_GUID *guid, void **iface);
  void *Reserved, *RegisterProtocolNotify, *LocateHandle, *LocateDevicePath, *InstallConfigurationTable;
  EFI_STATUS(EFIAPI *LoadImage)(uint8_t boot_policy, EFI_HANDLE parent, void *path, void *source, UINTN size,
                                EFI_HANDLE *image);
  EFI_STATUS(EFIAPI *StartImage)(EFI_HANDLE image, UINTN *exit_data_size, CHAR16 **exit_data);
} BOOT_SERVICES;

typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  uint32_t FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  void *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  SIMPLE_TEXT_OUT *ConOut;
  EFI_HANDLE StandardErrorHandle;
  void *StdErr;
  void *RuntimeServices;
  BOOT_SERVICES *BootServices;
} SYSTEM_TABLE;

typedef struct {
  uint32_t Revision;
  EFI_HANDLE ParentHandle;
  SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  void *FilePath;
  void *Reserved;
  uint32_t LoadOptionsSize;
  void *LoadOptions;
} LOADED_IMAGE;

typedef struct FILE_PROTOCOL {
  uint64_t Revision;
  EFI_STATUS(EFIAPI *Open)(struct FILE_PROTOCOL *self, struct FILE_PROTOCOL **out, const CHAR16 *name, uint64_t mode,
                           uint64_t attributes);
  EFI_STATUS(EFIAPI *Close)(struct FILE_PROTOCOL *self);
  void *Delete;
  EFI_STATUS(EFIAPI *Read)(struct FILE_PROTOCOL *self, UINTN *size, void *buffer);
  void *Write, *GetPosition;
  EFI_STATUS(EFIAPI *SetPosition)(struct FILE_PROTOCOL *self, uint64_t position);
} FILE_PROTOCOL;

typedef struct SIMPLE_FS {
  uint64_t Revision;
  EFI_STATUS(EFIAPI *OpenVolume)(struct SIMPLE_FS *self, FILE_PROTOCOL **root);
} SIMPLE_FS;

typedef struct LOAD_FILE2 {
  EFI_STATUS(EFIAPI *LoadFile)(struct LOAD_FILE2 *self, void *path, uint8_t boot_policy, UINTN *size, void *buffer);
} LOAD_FILE2;

static const EFI_GUID kLoadedImageGuid = {0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
static const EFI_GUID kSimpleFsGuid = {0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
static const EFI_GUID kDevicePathGuid = {0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
static const EFI_GUID kLoadFile2Guid = {0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};
static const EFI_GUID kShimLockGuid = {0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};

/* The initrd's vendor media device path: a vendor media node with zorva's initrd GUID,
 * then the end node. */
static struct __attribute__((packed)) {
  uint8_t vendor[4];
  EFI_GUID guid;
  uint8_t end[4];
} initrd_path = {{4, 3, 20, 0},
                 {0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}},
                 {0x7f, 0xff, 4, 0}};

static SYSTEM_TABLE *st;
static BOOT_SERVICES *bs;

static void *mem_set(void *d, int v, UINTN n) {
  volatile uint8_t *p = d;
  while (n--) *p++ = (uint8_t)v;
  return d;
}
static void mem_copy(void *d, const void *s, UINTN n) {
  volatile uint8_t *p = d;
  const uint8_t *q = s;
  while (n--) *p++ = *q++;
}
/* The compiler may emit calls to these. */
void *memset(void *d, int v, size_t n) { return mem_set(d, v, n); }
void *memcpy(void *d, const void *s, size_t n) {
  mem_copy(d, s, n);
  return d;
}

static void print(const char *s) {
  CHAR16 buf[128];
  UINTN n = 0;
  while (*s) {
    if (*s == '\n') buf[n++] = '\r';
    buf[n++] = (uint8_t)*s++;
    if (n > 120 || !*s) {
      buf[n] = 0;
      st->ConOut->OutputString(st->ConOut, buf);
      n = 0;
    }
  }
}

static void print_hex(const char *label, uint64_t v) {
  char buf[40];
  char *p = buf + sizeof(buf) - 1;
  *p = 0;
  do {
    *--p = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  *--p = 'x';
  *--p = '0';
  print("launcher: ");
  print(label);
  print(p);
  print("\n");
}

static int starts(const char *line, const char *key) {
  while (*key)
    if (*line++ != *key++) return 0;
  return 1;
}

static UINTN length(const char *s) {
  UINTN n = 0;
  while (s[n]) n++;
  return n;
}

static uint64_t parse_hex(const char **s) {
  uint64_t v = 0;
  const char *p = *s;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  for (;; p++) {
    int d = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
    if (d < 0) break;
    v = v * 16 + (uint64_t)d;
  }
  *s = p;
  return v;
}

static uint16_t read16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

static FILE_PROTOCOL *root;
static EFI_HANDLE own_device;  /* the volume the launcher (and the image) came from */

/* Reads a whole file into pool memory; the size in *size. */
static void *read_file(const char *name, UINTN *size) {
  CHAR16 wide[256];
  UINTN i = 0;
  for (; name[i] && i < 255; i++) wide[i] = (uint8_t)name[i];
  wide[i] = 0;
  FILE_PROTOCOL *f;
  if (root->Open(root, &f, wide, 1, 0) != EFI_SUCCESS) return NULL;
  /* The size: read in pieces until the end. */
  UINTN cap = 1 << 20, used = 0;
  uint8_t *buf = NULL;
  for (;;) {
    uint8_t *bigger;
    if (bs->AllocatePool(2, cap, (void **)&bigger) != EFI_SUCCESS) return NULL;
    if (buf) mem_copy(bigger, buf, used);
    buf = bigger;
    UINTN chunk = cap - used;
    if (f->Read(f, &chunk, buf + used) != EFI_SUCCESS) return NULL;
    used += chunk;
    if (used < cap) break;
    cap *= 2;
  }
  f->Close(f);
  *size = used;
  return buf;
}

static struct {
  char image[128];
  char options[1024];
  char mode[32];
  char loadfile2[128];
  char bp_initrd[128];
  int bp_secure_boot;
  uint32_t bp_cc_blob;
  int device_path;
  char shim_lock[128];
  char addons[4][128];
  int n_addons;
  char dbx[128];
} cfg;

static void copy_value(char *dst, UINTN cap, const char *src) {
  UINTN i = 0;
  for (; src[i] && src[i] != '\n' && src[i] != '\r' && i + 1 < cap; i++) dst[i] = src[i];
  dst[i] = 0;
}

static void parse_config(char *text) {
  for (char *line = text; *line;) {
    if (starts(line, "image=")) copy_value(cfg.image, sizeof(cfg.image), line + 6);
    if (starts(line, "options=")) copy_value(cfg.options, sizeof(cfg.options), line + 8);
    if (starts(line, "mode=")) copy_value(cfg.mode, sizeof(cfg.mode), line + 5);
    if (starts(line, "loadfile2=")) copy_value(cfg.loadfile2, sizeof(cfg.loadfile2), line + 10);
    if (starts(line, "bp_secure_boot=")) {
      const char *p = line + 15;
      cfg.bp_secure_boot = (int)parse_hex(&p);
    }
    if (starts(line, "bp_cc_blob=")) {
      const char *p = line + 11;
      cfg.bp_cc_blob = (uint32_t)parse_hex(&p);
    }
    if (starts(line, "bp_initrd=")) copy_value(cfg.bp_initrd, sizeof(cfg.bp_initrd), line + 10);
    if (starts(line, "device_path=1")) cfg.device_path = 1;
    if (starts(line, "shim_lock=")) copy_value(cfg.shim_lock, sizeof(cfg.shim_lock), line + 10);
    if (starts(line, "addon=") && cfg.n_addons < 4)
      copy_value(cfg.addons[cfg.n_addons++], sizeof(cfg.addons[0]), line + 6);
    if (starts(line, "dbx=")) copy_value(cfg.dbx, sizeof(cfg.dbx), line + 4);
    while (*line && *line != '\n') line++;
    if (*line) line++;
  }
}

/* ---- Files served through LoadFile2: the initrd, and add-ons handed over. */

typedef struct {
  LOAD_FILE2 proto;
  void *data;
  UINTN size;
} SERVED_FILE;

static EFI_STATUS EFIAPI served_load_file(LOAD_FILE2 *self, void *path, uint8_t boot_policy, UINTN *size,
                                          void *buffer) {
  SERVED_FILE *f = (SERVED_FILE *)self;
  (void)path;
  if (boot_policy || !size) return EFI_INVALID_PARAMETER;
  if (!buffer || *size < f->size) {
    *size = f->size;
    return EFI_BUFFER_TOO_SMALL;
  }
  mem_copy(buffer, f->data, f->size);
  *size = f->size;
  return EFI_SUCCESS;
}

/* Reads name into f and installs its LoadFile2 with path on a new handle; false when the
 * file cannot be read. */
static int serve_file(SERVED_FILE *f, const char *name, void *path) {
  f->data = read_file(name, &f->size);
  if (!f->data) return 0;
  f->proto.LoadFile = served_load_file;
  EFI_HANDLE handle = NULL;
  EFI_STATUS s = bs->InstallProtocolInterface(&handle, &kDevicePathGuid, 0, path);
  if (s == EFI_SUCCESS) s = bs->InstallProtocolInterface(&handle, &kLoadFile2Guid, 0, &f->proto);
  if (s != EFI_SUCCESS) print_hex("install failed: ", s);
  return 1;
}

static SERVED_FILE initrd_file;

static void install_loadfile2(void) {
  if (!serve_file(&initrd_file, cfg.loadfile2, &initrd_path)) {
    print("launcher: cannot read the LoadFile2 initrd\n");
    return;
  }
  print_hex("LoadFile2 initrd installed, size ", initrd_file.size);
}

/* ---- Add-ons handed over: LoadFile2 on the add-on vendor media path with a file name. */

static SERVED_FILE addon_files[4];

static const EFI_GUID kAddonMediaGuid = {0x703430c9, 0x7b7f, 0x4ada, {0xb6, 0x47, 0x6c, 0x0e, 0xeb, 0x8b, 0xa4, 0x8f}};

static void install_addon(int i) {
  const char *name = cfg.addons[i];
  const UINTN n = length(name), node_size = 4 + 2 * (n + 1);
  uint8_t *path;
  if (bs->AllocatePool(2, 20 + node_size + 4, (void **)&path) != EFI_SUCCESS) return;
  path[0] = 4, path[1] = 3, path[2] = 20, path[3] = 0;
  mem_copy(path + 4, &kAddonMediaGuid, sizeof(kAddonMediaGuid));
  uint8_t *node = path + 20;
  node[0] = 4, node[1] = 4, node[2] = (uint8_t)node_size, node[3] = (uint8_t)(node_size >> 8);
  for (UINTN k = 0; k <= n; k++) node[4 + 2 * k] = (uint8_t)name[k], node[5 + 2 * k] = 0;
  uint8_t *end = node + node_size;
  end[0] = 0x7f, end[1] = 0xff, end[2] = 4, end[3] = 0;
  if (!serve_file(&addon_files[i], name, path)) {
    print("launcher: cannot read an add-on\n");
    return;
  }
  print_hex("add-on handed over, size ", addon_files[i].size);
}

/* ---- An authenticated append to dbx (signed by a KEK), through SetVariable. */

typedef struct {
  EFI_TABLE_HEADER Hdr;
  void *GetTime, *SetTime, *GetWakeupTime, *SetWakeupTime, *SetVirtualAddressMap, *ConvertPointer;
  void *GetVariable, *GetNextVariableName;
  EFI_STATUS(EFIAPI *SetVariable)(const CHAR16 *name, const EFI_GUID *vendor, uint32_t attributes, UINTN size,
                                  const void *data);
} RUNTIME_SERVICES;

static const EFI_GUID kImageSecurityDatabaseGuid = {0xd719b2cb, 0x3d3a, 0x4596, {0xa3, 0xbc, 0xda, 0xd0, 0x0e, 0x67, 0x65, 0x6f}};

static void append_dbx(void) {
  UINTN size;
  void *data = read_file(cfg.dbx, &size);
  if (!data) {
    print("launcher: cannot read the dbx update\n");
    return;
  }
  static const CHAR16 name[] = {'d', 'b', 'x', 0};
  /* Non-volatile, boot and runtime access, time-based authenticated, append. */
  RUNTIME_SERVICES *rt = (RUNTIME_SERVICES *)st->RuntimeServices;
  print_hex("dbx append status ", rt->SetVariable(name, &kImageSecurityDatabaseGuid, 0x67, size, data));
}

/* ---- A stand-in for shim's lock protocol: Verify (System V convention on x64, as shim
 * defines it) accepts exactly the buffers whose SHA-256 is on the allow-list. */

static const uint32_t sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

static uint32_t ror(uint32_t x, int n) { return x >> n | x << (32 - n); }

static void sha256_block(uint32_t h[8], const uint8_t *p) {
  uint32_t w[64];
  for (int i = 0; i < 16; i++) w[i] = (uint32_t)p[4 * i] << 24 | p[4 * i + 1] << 16 | p[4 * i + 2] << 8 | p[4 * i + 3];
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ w[i - 15] >> 3;
    uint32_t s1 = ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ w[i - 2] >> 10;
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; i++) {
    uint32_t t1 = k + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + sha256_k[i] + w[i];
    uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

static void sha256(const uint8_t *data, uint64_t size, uint8_t out[32]) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint64_t done = 0;
  for (; size - done >= 64; done += 64) sha256_block(h, data + done);
  uint8_t tail[128];
  UINTN rest = (UINTN)(size - done);
  mem_set(tail, 0, sizeof(tail));
  mem_copy(tail, data + done, rest);
  tail[rest] = 0x80;
  UINTN blocks = rest < 56 ? 1 : 2;
  for (int i = 0; i < 8; i++) tail[blocks * 64 - 1 - i] = (uint8_t)((size * 8) >> (8 * i));
  for (UINTN i = 0; i < blocks; i++) sha256_block(h, tail + 64 * i);
  for (int i = 0; i < 32; i++) out[i] = (uint8_t)(h[i / 4] >> (24 - 8 * (i % 4)));
}

#define ALLOW_MAX 16
static uint8_t allowed[ALLOW_MAX][32];
static UINTN n_allowed;

typedef struct {
  EFI_STATUS(SYSVAPI *Verify)(const void *buffer, uint32_t size);
} SHIM_LOCK;

static EFI_STATUS SYSVAPI shim_verify(const void *buffer, uint32_t size) {
  uint8_t digest[32];
  sha256(buffer, size, digest);
  for (UINTN i = 0; i < n_allowed; i++) {
    UINTN k = 0;
    while (k < 32 && allowed[i][k] == digest[k]) k++;
    if (k == 32) {
      print_hex("shim lock: Verify accepted, size ", size);
      return EFI_SUCCESS;
    }
  }
  print_hex("shim lock: Verify refused, size ", size);
  return EFI_SECURITY_VIOLATION;
}

static SHIM_LOCK shim_lock = {shim_verify};

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* The allow-list: lines of 64 hex digits; anything else is skipped. */
static void install_shim_lock(void) {
  UINTN size;
  char *text = read_file(cfg.shim_lock, &size);
  if (!text) {
    print("launcher: cannot read the shim lock allow-list\n");
    return;
  }
  for (UINTN at = 0; at < size && n_allowed < ALLOW_MAX;) {
    UINTN k = 0;
    while (k < 64 && at + k < size && hex_digit(text[at + k]) >= 0) k++;
    if (k == 64) {
      for (UINTN i = 0; i < 32; i++)
        allowed[n_allowed][i] = (uint8_t)(hex_digit(text[at + 2 * i]) << 4 | hex_digit(text[at + 2 * i + 1]));
      n_allowed++;
    }
    while (at < size && text[at] != '\n') at++;
    at++;
  }
  EFI_HANDLE handle = NULL;
  EFI_STATUS s = bs->InstallProtocolInterface(&handle, &kShimLockGuid, 0, &shim_lock);
  print_hex("shim lock installed, allowed digests ", n_allowed);
  if (s != EFI_SUCCESS) print_hex("install failed: ", s);
}

/* ---- The image's device path: the volume's path, a file-path node, the end node. */

static void *file_device_path(const char *name) {
  uint8_t *volume;
  if (bs->HandleProtocol(own_device, &kDevicePathGuid, (void **)&volume) != EFI_SUCCESS) return NULL;
  UINTN volume_size = 0;
  while (!(volume[volume_size] == 0x7f && volume[volume_size + 1] == 0xff)) {
    const UINTN node = read16(volume + volume_size + 2);
    if (node < 4) return NULL;
    volume_size += node;
  }
  const UINTN n = length(name), node_size = 4 + 2 * (n + 1);
  uint8_t *path;
  if (bs->AllocatePool(2, volume_size + node_size + 4, (void **)&path) != EFI_SUCCESS) return NULL;
  mem_copy(path, volume, volume_size);
  uint8_t *node = path + volume_size;
  node[0] = 4, node[1] = 4, node[2] = (uint8_t)node_size, node[3] = (uint8_t)(node_size >> 8);
  for (UINTN i = 0; i <= n; i++) node[4 + 2 * i] = (uint8_t)name[i], node[5 + 2 * i] = 0;
  uint8_t *end = node + node_size;
  end[0] = 0x7f, end[1] = 0xff, end[2] = 4, end[3] = 0;
  return path;
}

/* ---- Load options as UTF-16 with NUL. */

static CHAR16 wide_options[1024];

static void set_load_options(LOADED_IMAGE *li) {
  UINTN n = length(cfg.options);
  for (UINTN i = 0; i < n; i++) wide_options[i] = (uint8_t)cfg.options[i];
  wide_options[n] = 0;
  li->LoadOptions = n ? wide_options : NULL;
  li->LoadOptionsSize = n ? (uint32_t)((n + 1) * 2) : 0;
}

/* ---- Ways to start the image. */

static uint32_t read32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

/* Pages below 4 GiB. */
static uint8_t *low_pages(UINTN bytes, uint32_t type) {
  EFI_PHYSICAL_ADDRESS a = 0xffffffff;
  if (bs->AllocatePages(1, type, (bytes + 4095) / 4096, &a) != EFI_SUCCESS) return NULL;
  return (uint8_t *)(UINTN)a;
}

static EFI_STATUS start_loadimage(EFI_HANDLE self, uint8_t *file, UINTN size) {
  EFI_HANDLE child;
  void *path = cfg.device_path ? file_device_path(cfg.image) : NULL;
  EFI_STATUS s = bs->LoadImage(0, self, path, file, size, &child);
  if (s != EFI_SUCCESS) return s;
  LOADED_IMAGE *li;
  s = bs->HandleProtocol(child, &kLoadedImageGuid, (void **)&li);
  if (s != EFI_SUCCESS) return s;
  set_load_options(li);
  /* Loaded from a buffer without a path: the image's files ("initrd=") are on the
   * launcher's volume. */
  if (!path) li->DeviceHandle = own_device;
  print("launcher: StartImage\n");
  return bs->StartImage(child, NULL, NULL);
}

#ifdef LAUNCHER_X64
typedef void(__attribute__((sysv_abi)) * handover_fn)(EFI_HANDLE, SYSTEM_TABLE *, void *);
#else
typedef void (*handover_fn)(EFI_HANDLE, SYSTEM_TABLE *, void *);
#endif

static EFI_STATUS start_handover(EFI_HANDLE self, uint8_t *file, UINTN size) {
  const uint8_t *pe = file + read32(file + 0x3c);
  const UINTN image_size = read32(pe + 24 + 56);  /* SizeOfImage: in memory with the zero-initialised data */
  uint8_t *image = low_pages(image_size > size ? image_size : size, 1);
  uint8_t *bp = low_pages(4096, 2);
  char *cmdline = (char *)low_pages(4096, 2);
  if (!image || !bp || !cmdline) return EFI_LOAD_ERROR;
  mem_copy(image, file, size);
  mem_set(bp, 0, 4096);
  /* setup_header: 0x1f1 up to the end given by the jump at 0x200. */
  const UINTN header_end = 0x202 + file[0x201];
  mem_copy(bp + 0x1f1, file + 0x1f1, header_end - 0x1f1);
  bp[0x210] = 0xff; /* type_of_loader: undefined loader */
  UINTN n = length(cfg.options);
  mem_copy(cmdline, cfg.options, n + 1);
  if (n) {
    *(uint32_t *)(bp + 0x228) = (uint32_t)(UINTN)cmdline;
  }
  if (cfg.bp_initrd[0]) {
    UINTN initrd_bytes;
    uint8_t *pool = read_file(cfg.bp_initrd, &initrd_bytes);
    uint8_t *initrd = pool ? low_pages(initrd_bytes, 2) : NULL;
    if (!initrd) return EFI_LOAD_ERROR;
    mem_copy(initrd, pool, initrd_bytes);
    *(uint32_t *)(bp + 0x218) = (uint32_t)(UINTN)initrd;
    *(uint32_t *)(bp + 0x21c) = (uint32_t)initrd_bytes;
    print_hex("boot_params initrd size ", initrd_bytes);
  }
  bp[0x1ec] = (uint8_t)cfg.bp_secure_boot;
  *(uint32_t *)(bp + 0x13c) = cfg.bp_cc_blob;
  const UINTN start32 = ((UINTN)(file[0x1f1] ? file[0x1f1] : 4) + 1) * 512;
  const uint32_t handover_offset = read32(file + 0x264);
#ifdef LAUNCHER_X64
  handover_fn entry = (handover_fn)(image + start32 + handover_offset + 0x200);
#else
  handover_fn entry = (handover_fn)(image + start32 + handover_offset);
#endif
  print_hex("hand-over entry at ", (UINTN)entry);
  entry(self, st, bp);
  return EFI_LOAD_ERROR;
}

typedef EFI_STATUS (*compat_fn)(EFI_HANDLE, SYSTEM_TABLE *);

/* The image's own sections at a fresh base, then its .compat entry for machine 0x014c. */
static EFI_STATUS start_compat(EFI_HANDLE self, uint8_t *file, UINTN size) {
  const uint8_t *pe = file + read32(file + 0x3c);
  const uint16_t sections = read16(pe + 6);
  const uint16_t optional_size = read16(pe + 20);
  const uint8_t *opt = pe + 24;
  const uint32_t image_size = read32(opt + 56), headers_size = read32(opt + 60);
  const uint8_t *sec = opt + optional_size;
  uint8_t *image = low_pages(image_size, 1);
  if (!image) return EFI_LOAD_ERROR;
  mem_set(image, 0, image_size);
  mem_copy(image, file, headers_size < size ? headers_size : size);
  uint32_t compat_entry = 0;
  for (uint16_t i = 0; i < sections; i++, sec += 40) {
    const uint32_t vsize = read32(sec + 8), va = read32(sec + 12), raw = read32(sec + 16), off = read32(sec + 20);
    const uint32_t copy = raw < vsize ? raw : vsize;
    if (off + copy <= size) mem_copy(image + va, file + off, copy);
    if (starts((const char *)sec, ".compat")) {
      for (const uint8_t *e = file + off; e < file + off + raw && e[0] == 1 && e[1] >= 8; e += e[1])
        if (read16(e + 2) == 0x014c) compat_entry = read32(e + 4);
    }
  }
  if (!compat_entry) return EFI_NOT_FOUND;
  LOADED_IMAGE *li;
  if (bs->HandleProtocol(self, &kLoadedImageGuid, (void **)&li) != EFI_SUCCESS) return EFI_LOAD_ERROR;
  set_load_options(li);
  print_hex("compat entry at ", (UINTN)(image + compat_entry));
  compat_fn entry = (compat_fn)(image + compat_entry);
  return entry(self, st);
}

EFI_STATUS EFIAPI efi_main(EFI_HANDLE self, SYSTEM_TABLE *systab) {
  st = systab;
  bs = systab->BootServices;
  print("launcher: started\n");
  LOADED_IMAGE *li;
  SIMPLE_FS *fs;
  if (bs->HandleProtocol(self, &kLoadedImageGuid, (void **)&li) != EFI_SUCCESS ||
      bs->HandleProtocol(li->DeviceHandle, &kSimpleFsGuid, (void **)&fs) != EFI_SUCCESS ||
      fs->OpenVolume(fs, &root) != EFI_SUCCESS) {
    print("launcher: no volume\n");
    return EFI_NOT_FOUND;
  }
  own_device = li->DeviceHandle;
  UINTN cfg_size;
  char *text = read_file("\\launcher.cfg", &cfg_size);
  if (!text) {
    print("launcher: no launcher.cfg\n");
    return EFI_NOT_FOUND;
  }
  text[cfg_size < (1 << 20) ? cfg_size : (1 << 20) - 1] = 0;
  parse_config(text);
  if (cfg.loadfile2[0]) install_loadfile2();
  if (cfg.shim_lock[0]) install_shim_lock();
  for (int i = 0; i < cfg.n_addons; i++) install_addon(i);
  if (cfg.dbx[0]) append_dbx();
  UINTN size;
  uint8_t *file = read_file(cfg.image, &size);
  if (!file) {
    print("launcher: cannot read the image\n");
    return EFI_NOT_FOUND;
  }
  EFI_STATUS s;
  if (starts(cfg.mode, "handover"))
    s = start_handover(self, file, size);
  else if (starts(cfg.mode, "compat"))
    s = start_compat(self, file, size);
  else
    s = start_loadimage(self, file, size);
  print_hex("image returned ", s);
  return s;
}
