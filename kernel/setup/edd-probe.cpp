#include "kernel/setup/bios-queries.h"
#include "kernel/setup/setup-cmdline.h"
#include "kernel/setup/setup-console.h"
#include "kernel/setup/setup-seam.h"
#include "kernel/setup/setup-state.h"
#include "kernel/setup/setup-string.h"

namespace zorva::setup {

namespace {

constexpr uint8_t kFirstDrive = 0x80;
constexpr unsigned kDrives = 16;
constexpr uint16_t kDefaultSector = 512;
// The largest sector a disk has; a bigger size from the BIOS is not believed.
constexpr uint16_t kMaxSector = 4096;
constexpr uint16_t kMbrSignatureOffset = 0x1b8;
constexpr uint16_t kBootFlagOffset = 0x1fe;

// The INT 13h extensions' view of a drive; false when it has none.
bool edd_query(uint8_t drive, edd_info *ei) {
  memset(ei, 0, sizeof(*ei));
  BiosRegs in, out;
  bios_regs_init(in);
  in.ah = 0x41;
  in.bx = 0x55aa;
  in.dl = drive;
  bios_call(0x13, &in, &out);
  if ((out.eflags & kFlagCarry) || out.bx != 0xaa55) return false;
  ei->device = drive;
  ei->version = out.ah;
  ei->interface_support = out.cx;

  ei->params.length = sizeof(ei->params);
  bios_regs_init(in);
  in.ah = 0x48;
  in.dl = drive;
  in.si = ds_offset(&ei->params);
  bios_call(0x13, &in, nullptr);

  bios_regs_init(in);
  in.ah = 0x08;
  in.dl = drive;
  in.es = 0;
  in.di = 0;
  bios_call(0x13, &in, &out);
  if (!(out.eflags & kFlagCarry)) {
    ei->legacy_max_cylinder = static_cast<uint16_t>(out.ch + ((out.cl & 0xc0) << 2));
    ei->legacy_max_head = out.dh;
    ei->legacy_sectors_per_track = out.cl & 0x3f;
  }
  return true;
}

// Offset of a one-sector buffer behind the setup image, 0 when the loader's heap has no
// room for it. Offsets and linear addresses are kept apart: the buffer is aligned on its
// linear address, and its end is compared as an offset with heap_end_ptr.
uint16_t sector_buffer(uint32_t sector) {
  const setup_header &hdr = setup_boot_params.hdr;
  if (!(hdr.loadflags & CAN_USE_HEAP) || sector > kMaxSector) return 0;
  uint32_t base = uint32_t{data_segment()} << 4;
  uint32_t linear = (base + kSetupEnd + sector - 1) / sector * sector;
  uint32_t offset = linear - base;
  if (offset + sector > hdr.heap_end_ptr) return 0;
  return static_cast<uint16_t>(offset);
}

void read_mbr_signature(uint8_t drive, const edd_info &ei) {
  uint32_t sector = ei.params.bytes_per_sector ? ei.params.bytes_per_sector : kDefaultSector;
  uint16_t buf = sector_buffer(sector);
  if (!buf) return;
  uint8_t *p = static_cast<uint8_t *>(ds_pointer(buf));
  memset(p, 0, sector);

  BiosRegs in, out;
  bios_regs_init(in);
  in.ax = 0x0201;
  in.cx = 1;
  in.dh = 0;
  in.dl = drive;
  in.bx = buf;
  bios_call(0x13, &in, &out);
  if (out.eflags & kFlagCarry) return;

  uint32_t signature;
  uint16_t boot_flag;
  memcpy(&signature, p + kMbrSignatureOffset, 4);
  memcpy(&boot_flag, p + kBootFlagOffset, 2);
  setup_boot_params.edd_mbr_sig_buffer[drive - kFirstDrive] = signature;
  if (boot_flag == BOOT_FLAG_MAGIC) setup_boot_params.edd_mbr_sig_buf_entries = drive - kFirstDrive + 1;
}

}  // namespace

void edd_probe() {
  bool probe = true, signatures = true;
  char arg[8];
  if (setup_option_value("edd", arg, sizeof(arg)) > 0) {
    if (!strcmp(arg, "skipmbr") || !strcmp(arg, "skip")) signatures = false;
    else if (!strcmp(arg, "off")) probe = false;
  }
  if (!probe) return;
  const bool quiet = setup_option_present("quiet");
  if (!quiet) setup_puts("Probing EDD (edd=off to disable)... ");

  for (unsigned i = 0; i < kDrives; ++i) {
    const uint8_t drive = static_cast<uint8_t>(kFirstDrive + i);
    edd_info ei;
    if (edd_query(drive, &ei) && setup_boot_params.eddbuf_entries < EDD_MAX_ENTRIES)
      setup_boot_params.eddbuf[setup_boot_params.eddbuf_entries++] = ei;
    if (signatures) read_mbr_signature(drive, ei);
  }
  if (!quiet) setup_puts("ok\n");
}

}  // namespace zorva::setup
