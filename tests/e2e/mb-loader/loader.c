/* A multiboot (version 1) loader of our own for the boot-protocol tests.
 *
 * QEMU's -kernel starts it with the kernel image as its first module and an optional
 * initrd as the second. It copies the image's protected-mode part to a chosen address,
 * fills a boot_params page from the image's setup header (command line, initrd, e820
 * from the multiboot memory map, a setup_data node, a chosen sentinel) and enters the
 * 32-bit start, or builds long mode on its own page tables and enters the 64-bit start.
 *
 * Its own command line (after the loader's file name): words key=value, then "--" and
 * the image's command line.
 *   addr=N      where the protected-mode part goes (default 0x100000)
 *   start=32|64 which start to enter (default 32)
 *   sentinel=N  the sentinel byte (default 0); a non-zero one also leaves stray values in
 *               fields a sanitising image must clear
 *   paging=4|5  the paging depth the 64-bit start is entered with (default 4)
 * Progress and errors go to COM1 as lines starting with "LOADER: ".
 */
#include <stdint.h>

typedef __SIZE_TYPE__ size_t;

void enter_start32(uint32_t entry, uint32_t boot_params) __attribute__((noreturn));
void enter_start64(uint32_t entry, uint32_t boot_params, uint32_t top, uint32_t cr4_extra) __attribute__((noreturn));

#define MB_LOADER_MAGIC 0x2badb002
#define MB_INFO_CMDLINE (1u << 2)
#define MB_INFO_MODS (1u << 3)
#define MB_INFO_MMAP (1u << 6)

/* boot_params and setup_header offsets (the x86 boot protocol). */
#define BP_EXT_RAMDISK_IMAGE 0x0c0
#define BP_EXT_CMD_LINE_PTR 0x0c8
#define BP_E820_ENTRIES 0x1e8
#define BP_SENTINEL 0x1ef
#define BP_HDR 0x1f1
#define BP_JUMP 0x200
#define BP_HEADER_MAGIC 0x202
#define BP_TYPE_OF_LOADER 0x210
#define BP_CODE32_START 0x214
#define BP_RAMDISK_IMAGE 0x218
#define BP_RAMDISK_SIZE 0x21c
#define BP_CMD_LINE_PTR 0x228
#define BP_SETUP_DATA 0x250
#define BP_E820_TABLE 0x2d0
#define E820_MAX 128
#define HDR_SETUP_SECTS 0x1f1
#define HDR_SYSSIZE 0x1f4

#define SETUP_DATA_TEST_TYPE 0x7f000001u /* no reader: the kernel proper just reports it */

struct mb_info {
  uint32_t flags, mem_lower, mem_upper, boot_device, cmdline, mods_count, mods_addr;
  uint32_t syms[4];
  uint32_t mmap_length, mmap_addr;
};

struct mb_module {
  uint32_t start, end, string, reserved;
};

struct __attribute__((packed)) mb_mmap {
  uint32_t size;
  uint64_t addr, len;
  uint32_t type;
};

static uint8_t boot_params[4096] __attribute__((aligned(4096)));
static char cmdline[2048] __attribute__((aligned(16)));
static uint8_t setup_node[16 + 24] __attribute__((aligned(16)));
/* Long mode for the 64-bit start: 4 GiB identity-mapped with 2 MiB pages. */
static uint64_t pml5[512] __attribute__((aligned(4096)));
static uint64_t pml4[512] __attribute__((aligned(4096)));
static uint64_t pdpt[512] __attribute__((aligned(4096)));
static uint64_t pd[4][512] __attribute__((aligned(4096)));

static inline void outb(uint16_t port, uint8_t v) { __asm__ volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
static inline uint8_t inb(uint16_t port) {
  uint8_t v;
  __asm__ volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

static void putc_serial(char c) {
  while (!(inb(0x3f8 + 5) & 0x20)) {
  }
  outb(0x3f8, (uint8_t)c);
}

static void puts_serial(const char *s) {
  while (*s) putc_serial(*s++);
}

static void puthex(uint32_t v) {
  puts_serial("0x");
  for (int s = 28; s >= 0; s -= 4) putc_serial("0123456789abcdef"[(v >> s) & 0xf]);
}

static void serial_init(void) {
  outb(0x3f8 + 1, 0x00);
  outb(0x3f8 + 3, 0x80);
  outb(0x3f8 + 0, 0x01); /* 115200 */
  outb(0x3f8 + 1, 0x00);
  outb(0x3f8 + 3, 0x03);
  outb(0x3f8 + 2, 0x00);
  outb(0x3f8 + 4, 0x03);
}

static void __attribute__((noreturn)) fail(const char *why) {
  puts_serial("LOADER: error: ");
  puts_serial(why);
  puts_serial("\n");
  outb(0xf4, 0x7e); /* QEMU exits with status 0xfd */
  for (;;) __asm__ volatile("cli; hlt");
}

void *memcpy(void *d, const void *s, size_t n) {
  uint8_t *dd = d;
  const uint8_t *ss = s;
  /* Forward copy; the loader never copies onto its source from above. */
  while (n--) *dd++ = *ss++;
  return d;
}

void *memset(void *d, int c, size_t n) {
  uint8_t *dd = d;
  while (n--) *dd++ = (uint8_t)c;
  return d;
}

static void put8(uint32_t off, uint8_t v) { boot_params[off] = v; }
static void put32(uint32_t off, uint32_t v) { memcpy(&boot_params[off], &v, 4); }
static void put64(uint32_t off, uint64_t v) { memcpy(&boot_params[off], &v, 8); }
static uint32_t get32(const uint8_t *p) { uint32_t v; memcpy(&v, p, 4); return v; }

static int starts_with(const char *s, const char *prefix) {
  while (*prefix)
    if (*s++ != *prefix++) return 0;
  return 1;
}

static uint32_t parse_number(const char *s) {
  uint32_t v = 0, base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  for (;; s++) {
    uint32_t d;
    if (*s >= '0' && *s <= '9') d = (uint32_t)(*s - '0');
    else if (base == 16 && *s >= 'a' && *s <= 'f') d = (uint32_t)(*s - 'a' + 10);
    else if (base == 16 && *s >= 'A' && *s <= 'F') d = (uint32_t)(*s - 'A' + 10);
    else break;
    v = v * base + d;
  }
  return v;
}

struct options {
  uint32_t addr, start, sentinel, paging;
  const char *kernel_cmdline;
};

static struct options parse_options(const char *s) {
  struct options o = {0x100000, 32, 0, 4, ""};
  /* The first word is the loader's own file name. */
  while (*s && *s != ' ') s++;
  while (*s) {
    while (*s == ' ') s++;
    if (!*s) break;
    if (s[0] == '-' && s[1] == '-' && (s[2] == ' ' || s[2] == 0)) {
      o.kernel_cmdline = s[2] ? s + 3 : s + 2;
      break;
    }
    if (starts_with(s, "addr=")) o.addr = parse_number(s + 5);
    else if (starts_with(s, "start=")) o.start = parse_number(s + 6);
    else if (starts_with(s, "sentinel=")) o.sentinel = parse_number(s + 9);
    else if (starts_with(s, "paging=")) o.paging = parse_number(s + 7);
    else fail("unknown loader option");
    while (*s && *s != ' ') s++;
  }
  return o;
}

static void fill_e820(const struct mb_info *mbi) {
  if (!(mbi->flags & MB_INFO_MMAP)) fail("no memory map from the multiboot loader");
  uint32_t n = 0;
  for (uint32_t p = mbi->mmap_addr; p < mbi->mmap_addr + mbi->mmap_length && n < E820_MAX;) {
    const struct mb_mmap *m = (const struct mb_mmap *)p;
    const uint32_t at = BP_E820_TABLE + n * 20;
    put64(at, m->addr);
    put64(at + 8, m->len);
    put32(at + 16, m->type);
    n++;
    p += m->size + 4;
  }
  put8(BP_E820_ENTRIES, (uint8_t)n);
}

void loader_main(uint32_t magic, const struct mb_info *mbi) {
  serial_init();
  if (magic != MB_LOADER_MAGIC) fail("not started by a multiboot loader");
  if (!(mbi->flags & MB_INFO_CMDLINE)) fail("no command line");
  if (!(mbi->flags & MB_INFO_MODS) || mbi->mods_count < 1) fail("no kernel image module");
  const struct options o = parse_options((const char *)mbi->cmdline);
  const struct mb_module *mods = (const struct mb_module *)mbi->mods_addr;
  const uint8_t *image = (const uint8_t *)mods[0].start;
  const uint32_t image_size = mods[0].end - mods[0].start;
  if (image_size < 0x1000 || get32(image + BP_HEADER_MAGIC) != 0x53726448)
    fail("the module is not a boot-protocol image");

  /* The protected-mode part: from (setup_sects + 1) * 512, syssize * 16 bytes. */
  uint32_t setup_sects = image[HDR_SETUP_SECTS] ? image[HDR_SETUP_SECTS] : 4;
  const uint32_t pm_offset = (setup_sects + 1) * 512;
  const uint32_t pm_size = get32(image + HDR_SYSSIZE) * 16;
  if (pm_offset + pm_size > image_size) fail("syssize runs past the module");
  memcpy((void *)o.addr, image + pm_offset, pm_size);

  /* boot_params: zero, then the image's setup header (as far as its jump announces). */
  memset(boot_params, 0, sizeof boot_params);
  const uint32_t header_end = BP_JUMP + 2 + image[BP_JUMP + 1];
  memcpy(&boot_params[BP_HDR], image + BP_HDR, header_end - BP_HDR);
  put8(BP_TYPE_OF_LOADER, 0xff);
  put32(BP_CODE32_START, o.addr);
  size_t len = 0;
  while (o.kernel_cmdline[len] && len + 1 < sizeof cmdline) len++;
  memcpy(cmdline, o.kernel_cmdline, len);
  cmdline[len] = 0;
  put32(BP_CMD_LINE_PTR, (uint32_t)cmdline);
  if (mbi->mods_count >= 2) {
    put32(BP_RAMDISK_IMAGE, mods[1].start);
    put32(BP_RAMDISK_SIZE, mods[1].end - mods[1].start);
  }
  fill_e820(mbi);

  /* One setup_data node of a type nobody reads, 24 bytes of payload. */
  memset(setup_node, 0, sizeof setup_node);
  const uint32_t type = SETUP_DATA_TEST_TYPE, node_len = 24;
  memcpy(setup_node + 8, &type, 4);
  memcpy(setup_node + 12, &node_len, 4);
  memcpy(setup_node + 16, "corvane setup_data node", 24);
  put64(BP_SETUP_DATA, (uint32_t)setup_node);

  put8(BP_SENTINEL, (uint8_t)o.sentinel);
  if (o.sentinel) {
    /* What a loader that copies the whole first sector leaves behind. */
    put32(BP_EXT_RAMDISK_IMAGE, 0x7);
    put32(BP_EXT_CMD_LINE_PTR, 0x7);
  }

  puts_serial("LOADER: protected-mode part at ");
  puthex(o.addr);
  puts_serial(", boot_params at ");
  puthex((uint32_t)boot_params);
  puts_serial(o.start == 64 ? ", 64-bit start\n" : ", 32-bit start\n");
  if (o.start == 64) {
    for (uint32_t i = 0; i < 4; i++) {
      pdpt[i] = (uint32_t)pd[i] | 0x3;
      for (uint32_t j = 0; j < 512; j++) pd[i][j] = ((uint64_t)(i * 512 + j) << 21) | 0x83;
    }
    pml4[0] = (uint32_t)pdpt | 0x3;
    if (o.paging == 5) {
      pml5[0] = (uint32_t)pml4 | 0x3;
      enter_start64(o.addr + 0x200, (uint32_t)boot_params, (uint32_t)pml5, 1u << 12); /* LA57 */
    }
    enter_start64(o.addr + 0x200, (uint32_t)boot_params, (uint32_t)pml4, 0);
  }
  enter_start32(o.addr, (uint32_t)boot_params);
}
