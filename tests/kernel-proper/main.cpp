// The test kernel proper: checks what it was handed and reports it on COM1.
#include <cstddef>
#include <cstdint>

#include "boot-params.h"
#include "boot-tables.h"
#include "cpu.h"
#include "exceptions.h"
#include "initrd-walk.h"
#include "reloc-check.h"
#include "report.h"
#include "serial.h"
#include "sha256.h"

extern "C" const char kp_release[];

namespace kp {

namespace {

// These are bits of the exit status. QEMU exits with (status << 1) | 1, so 0 becomes 1, a
// relocation failure 3 and bad boot parameters 5.
constexpr uint8_t kStatusRelocations = 0x01;
constexpr uint8_t kStatusBootParams = 0x02;

constexpr size_t kCmdlineMax = 4096;  // generous: the kernel image allows 2047 bytes
// The counts and links read from the boot data are not relied on to be sane: these caps end the
// loops even for a setup_data list that links back to itself or for an absurd table count.
constexpr uint32_t kSetupDataMax = 64;
constexpr uint32_t kEfiTablesMax = 256;
constexpr uint32_t kEfiMemoryDescriptorsMax = 1024;
constexpr uint64_t kEfiSystemTableSignature = 0x5453595320494249;  // "IBI SYST"

// Texts reached RIP-relative: the relocations are not known to be right yet.
void print_safe(const char* text) {
  // Does no address conversion itself; the caller has to pass a pointer made with KP_RIP_ADDR.
  serial_puts(text);
}

// Prints a short report of its own instead of using string literals, whose addresses may be wrong
// at this point. It never returns, and kp_main relies on that when it later prints relocs_ok as a
// constant 1.
[[noreturn]] void report_relocation_failure(const RelocCheck& r) {
  print_safe(KP_RIP_ADDR(const char, kp_text_begin));
  print_safe(KP_RIP_ADDR(const char, kp_text_delta));
  serial_put_hex(r.delta);
  print_safe(KP_RIP_ADDR(const char, kp_text_newline));
  print_safe(KP_RIP_ADDR(const char, kp_text_relocs_checked));
  serial_put_dec(r.checked);
  print_safe(KP_RIP_ADDR(const char, kp_text_newline));
  print_safe(KP_RIP_ADDR(const char, kp_text_relocs_bad));
  // At most eight mismatches are printed, even when r.bad counts more.
  const uint32_t shown = r.bad < 8 ? r.bad : 8;
  for (uint32_t i = 0; i < shown; i++) {
    print_safe(KP_RIP_ADDR(const char, kp_text_reloc_bad));
    serial_put_dec(r.mismatches[i].kind);
    print_safe(KP_RIP_ADDR(const char, kp_text_comma));
    serial_put_dec(r.mismatches[i].index);
    print_safe(KP_RIP_ADDR(const char, kp_text_comma));
    serial_put_hex(r.mismatches[i].value);
    print_safe(KP_RIP_ADDR(const char, kp_text_newline));
  }
  print_safe(KP_RIP_ADDR(const char, kp_text_status));
  serial_put_hex(kStatusRelocations);
  print_safe(KP_RIP_ADDR(const char, kp_text_newline));
  print_safe(KP_RIP_ADDR(const char, kp_text_end));
  exit_qemu(kStatusRelocations);
}

uint64_t join(uint32_t high, uint32_t low) {
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
  // join(1, 0x80000000) gives 0x180000000.
  return (uint64_t{high} << 32) | low;
}

// The command line; false when it has no NUL within kCmdlineMax bytes.
bool report_cmdline(uint64_t bp) {
  const uint64_t ptr = join(bp::read<uint32_t>(bp + bp::kExtCmdLinePtr), bp::read<uint32_t>(bp + bp::kCmdLinePtr));
  fact_hex("cmdline_addr", ptr);
  // A null pointer counts as having no command line, not as a failure; the length and text lines
  // are then left out.
  if (ptr == 0) return true;
  const char* text = reinterpret_cast<const char*>(ptr);
  size_t len = 0;
  while (len < kCmdlineMax && text[len] != '\0') len++;
  fact_dec("cmdline_len", len);
  fact_text("cmdline", text, len);
  // len equals kCmdlineMax only when no NUL was found. The 4096 bytes seen so far have been
  // reported by then.
  return len < kCmdlineMax;
}

bool report_initrd(uint64_t bp) {
  const uint64_t addr = join(bp::read<uint32_t>(bp + bp::kExtRamdiskImage), bp::read<uint32_t>(bp + bp::kRamdiskImage));
  const uint64_t size = join(bp::read<uint32_t>(bp + bp::kExtRamdiskSize), bp::read<uint32_t>(bp + bp::kRamdiskSize));
  fact_hex("initrd_addr", addr);
  fact_hex("initrd_size", size);
  // Size is tested before address: no initrd at all is fine, while a size without an address makes
  // the boot parameters bad.
  if (size == 0) return true;
  if (addr == 0) return false;
  uint8_t digest[32];
  // The digest covers all the bytes and is printed before the walk, so the host can compare the
  // content even if the walk stops early.
  sha256(reinterpret_cast<const uint8_t*>(addr), size, digest);
  fact_digest("initrd_sha256", digest);
  report_initrd_members(addr, size);
  return true;
}

bool report_e820(uint64_t bp) {
  const uint32_t n = bp::read<uint8_t>(bp + bp::kE820Entries);
  fact_dec("e820_entries", n);
  // The count is reported as found, but no more than kE820Max entries are read, so a larger count
  // cannot lead past the table. The return value then marks the page as bad, as it does for an
  // empty table.
  const uint32_t shown = n < bp::kE820Max ? n : bp::kE820Max;
  for (uint32_t i = 0; i < shown; i++) {
    // An entry holds the start at 0, the size at 8 and the type at 16.
    const uint64_t e = bp + bp::kE820Table + i * bp::kE820EntrySize;
    fact_indexed("e820", i);
    serial_put_hex(bp::read<uint64_t>(e));
    serial_putc(',');
    serial_put_hex(bp::read<uint64_t>(e + 8));
    serial_putc(',');
    serial_put_dec(bp::read<uint32_t>(e + 16));
    serial_putc('\n');
  }
  return n != 0 && n <= bp::kE820Max;
}

// Follows the linked list of setup_data nodes: the next address at 0, the type at 8, the length at
// 12. The final count is the number of nodes visited, so it stops at 64 for a longer or circular
// list.
void report_setup_data(uint64_t bp) {
  uint64_t node = bp::read<uint64_t>(bp + bp::kSetupData);
  uint32_t i = 0;
  for (; node != 0 && i < kSetupDataMax; i++) {
    fact_indexed("setup_data", i);
    serial_put_hex(node);
    serial_putc(',');
    serial_put_hex(bp::read<uint32_t>(node + 8));  // type
    serial_putc(',');
    serial_put_hex(bp::read<uint32_t>(node + 12));  // len
    serial_putc('\n');
    // The pci_rom line reuses the node's index, so it can be matched to its setup_data line and
    // its numbers may have gaps.
    if (bp::read<uint32_t>(node + 8) == bp::kSetupPci) {
      // pci_rom[i]=vendor,device,ROM length,its first two bytes
      fact_indexed("pci_rom", i);
      serial_put_hex(bp::read<uint16_t>(node + bp::kPciRomVendor));
      serial_putc(',');
      serial_put_hex(bp::read<uint16_t>(node + bp::kPciRomDevid));
      serial_putc(',');
      const uint64_t rom_len = bp::read<uint64_t>(node + bp::kPciRomLength);
      serial_put_hex(rom_len);
      serial_putc(',');
      // A ROM shorter than two bytes prints 0, so nothing past its data is read.
      serial_put_hex(rom_len >= 2 ? bp::read<uint16_t>(node + bp::kPciRomData) : 0);
      serial_putc('\n');
    }
    node = bp::read<uint64_t>(node);
  }
  fact_dec("setup_data_count", i);
}

// The first three GUID fields are little-endian numbers, the last eight bytes are printed in
// memory order. Bytes 78 56 34 12 at the start come out as 12345678.
void put_guid(uint64_t g) {
  auto hex_n = [](uint64_t v, int digits) {
    // Starts at the highest digit and keeps leading zeros: 0x1a with 4 digits uses shifts 12, 8, 4
    // and 0 and prints 001a.
    for (int s = (digits - 1) * 4; s >= 0; s -= 4) {
      const unsigned d = (v >> s) & 0xf;
      serial_putc(static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10));
    }
  };
  hex_n(bp::read<uint32_t>(g), 8);
  serial_putc('-');
  hex_n(bp::read<uint16_t>(g + 4), 4);
  serial_putc('-');
  hex_n(bp::read<uint16_t>(g + 6), 4);
  serial_putc('-');
  for (int i = 8; i < 16; i++) {
    if (i == 10) serial_putc('-');
    hex_n(bp::read<uint8_t>(g + i), 2);
  }
}

// Reports the loader's EFI fields first, whatever they hold, then the memory map, and follows the
// system table only when the signature, the address and the table's own signature all fit.
// Addresses are kept in two 32-bit halves, with the high ones at offsets 24 and 28.
void report_efi(uint64_t bp) {
  const uint64_t info = bp + bp::kEfiInfo;
  const uint32_t signature = bp::read<uint32_t>(info);
  char sig[5] = {};
  // The low byte comes first, so 0x34364c45 reads "EL64".
  for (int i = 0; i < 4; i++) sig[i] = static_cast<char>(signature >> (8 * i));
  fact_text("efi_loader_signature", sig, 4);
  const uint64_t systab = join(bp::read<uint32_t>(info + 24), bp::read<uint32_t>(info + 4));
  fact_hex("efi_systab", systab);
  fact_hex("efi_memdesc_size", bp::read<uint32_t>(info + 8));
  fact_hex("efi_memdesc_version", bp::read<uint32_t>(info + 12));
  fact_hex("efi_memmap", join(bp::read<uint32_t>(info + 28), bp::read<uint32_t>(info + 16)));
  fact_hex("efi_memmap_size", bp::read<uint32_t>(info + 20));
  // The final memory map, so the host can derive the e820 table from it:
  // efi_md[i]=type,physical start,pages,attribute.
  const uint64_t memmap = join(bp::read<uint32_t>(info + 28), bp::read<uint32_t>(info + 16));
  const uint32_t desc_size = bp::read<uint32_t>(info + 8);
  // The last field read is 8 bytes at offset 32, so a descriptor needs at least 40. The test also
  // keeps a size of 0 out of the division below.
  if (memmap != 0 && desc_size >= 40) {
    const uint32_t descs = bp::read<uint32_t>(info + 20) / desc_size;
    for (uint32_t i = 0; i < descs && i < kEfiMemoryDescriptorsMax; i++) {
      // Steps by the size the firmware gave, which may exceed the 40 bytes used here: with 48,
      // descriptor 2 lies at memmap + 96.
      const uint64_t d = memmap + uint64_t{i} * desc_size;
      fact_indexed("efi_md", i);
      serial_put_dec(bp::read<uint32_t>(d));
      serial_putc(',');
      serial_put_hex(bp::read<uint64_t>(d + 8));
      serial_putc(',');
      serial_put_hex(bp::read<uint64_t>(d + 24));
      serial_putc(',');
      serial_put_hex(bp::read<uint64_t>(d + 32));
      serial_putc('\n');
    }
  }
  const bool efi64 = signature == 0x34364c45;  // "EL64"
  const bool efi32 = signature == 0x32334c45;  // "EL32"
  // Without an EFI signature or a system table address there is nothing to follow; the lines
  // printed so far stand.
  if ((!efi64 && !efi32) || systab == 0) return;
  const bool valid = bp::read<uint64_t>(systab) == kEfiSystemTableSignature;
  fact_dec("efi_systab_valid", valid);
  if (!valid) return;
  fact_hex("efi_systab_revision", bp::read<uint32_t>(systab + 8));
  // EFI_SYSTEM_TABLE: NumberOfTableEntries and ConfigurationTable follow nine
  // pointer-sized members after the 24-byte header; each table entry is a GUID and a pointer.
  const uint64_t word = efi64 ? 8 : 4;
  // For 64-bit firmware this is 24 + 8 + 4 + 4 + 64 = 104, the extra 4 being the padding after the
  // 32-bit firmware revision. For 32-bit firmware it is 24 + 4 + 4 + 32 = 64.
  const uint64_t count_at = 24 + word + 4 + (efi64 ? 4 : 0) + 8 * word;
  const uint64_t count = efi64 ? bp::read<uint64_t>(systab + count_at) : bp::read<uint32_t>(systab + count_at);
  const uint64_t tables =
      efi64 ? bp::read<uint64_t>(systab + count_at + 8) : bp::read<uint32_t>(systab + count_at + 4);
  fact_dec("efi_tables", count);
  const uint64_t shown = count < kEfiTablesMax ? count : kEfiTablesMax;
  for (uint64_t i = 0; i < shown; i++) {
    // An entry takes 24 bytes with 64-bit pointers and 20 with 32-bit ones.
    const uint64_t entry = tables + i * (16 + word);
    fact_indexed("efi_table", i);
    put_guid(entry);
    serial_putc(',');
    serial_put_hex(efi64 ? bp::read<uint64_t>(entry + 16) : bp::read<uint32_t>(entry + 16));
    serial_putc('\n');
  }
  // A second pass, so that whatever report_boot_table prints comes after the complete list of
  // tables and not between its lines.
  for (uint64_t i = 0; i < shown; i++) {
    const uint64_t entry = tables + i * (16 + word);
    report_boot_table(entry, efi64 ? bp::read<uint64_t>(entry + 16) : bp::read<uint32_t>(entry + 16));
  }
}

void report_screen(uint64_t bp) {
  fact_hex("screen_orig_video_mode", bp::read<uint8_t>(bp + bp::kOrigVideoMode));
  fact_dec("screen_orig_video_cols", bp::read<uint8_t>(bp + bp::kOrigVideoCols));
  fact_dec("screen_orig_video_lines", bp::read<uint8_t>(bp + bp::kOrigVideoLines));
  fact_hex("screen_orig_video_isVGA", bp::read<uint8_t>(bp + bp::kOrigVideoIsVga));
  const uint32_t caps = bp::read<uint32_t>(bp + bp::kCapabilities);
  // The upper half of the framebuffer address counts only when bit 1 of the capabilities is set;
  // otherwise it is taken as 0 and the field is not read.
  const uint32_t high = (caps & 2) ? bp::read<uint32_t>(bp + bp::kExtLfbBase) : 0;
  fact_hex("screen_capabilities", caps);
  fact_hex("screen_lfb_base", join(high, bp::read<uint32_t>(bp + bp::kLfbBase)));
  fact_hex("screen_lfb_size", bp::read<uint32_t>(bp + bp::kLfbSize));
  fact_dec("screen_lfb_width", bp::read<uint16_t>(bp + bp::kLfbWidth));
  fact_dec("screen_lfb_height", bp::read<uint16_t>(bp + bp::kLfbHeight));
  fact_dec("screen_lfb_depth", bp::read<uint16_t>(bp + bp::kLfbDepth));
  fact_dec("screen_lfb_linelength", bp::read<uint16_t>(bp + bp::kLfbLineLength));
  // screen_colors=red size,position,green ..,blue ..,reserved ..
  fact_indexed("screen_colors", 0);
  // Reads eight bytes in a row from kRedSize on, a size and a position for each of the four colour
  // fields.
  for (uint32_t i = 0; i < 8; i++) {
    if (i) serial_putc(',');
    serial_put_dec(bp::read<uint8_t>(bp + bp::kRedSize + i));
  }
  serial_putc('\n');
  fact_dec("screen_pages", bp::read<uint16_t>(bp + bp::kPages));
}

// Whether edid_info holds an EDID block (its fixed 8-byte header), and its vendor and
// product bytes.
void report_edid(uint64_t bp) {
  static const uint8_t kHeader[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  bool present = true;
  for (uint32_t i = 0; i < 8; i++) present = present && bp::read<uint8_t>(bp + bp::kEdidInfo + i) == kHeader[i];
  fact_dec("edid_present", present);
  // Printed even when no EDID block was found, so the value means something only together with
  // edid_present=1.
  fact_hex("edid_ids", bp::read<uint32_t>(bp + bp::kEdidInfo + 8));
}

// Every PCI-to-PCI bridge on bus 0, read through configuration mechanism 1:
// pci_bridge[i]=device<<3|function,command register.
void report_pci_bridges() {
  constexpr uint16_t kConfigAddress = 0xcf8, kConfigData = 0xcfc;
  auto config32 = [](uint32_t devfn, uint32_t offset) {
    // Bit 31 enables the access, devfn fills bits 8 to 15, and the bus bits stay 0. Device 3
    // function 1 is devfn 25, so offset 0 is selected by 0x80001900. The address must be written
    // before the data port is read.
    outl(kConfigAddress, 0x80000000u | devfn << 8 | (offset & 0xfc));
    return inl(kConfigData);
  };
  uint32_t n = 0;
  for (uint32_t devfn = 0; devfn < 256; devfn++) {
    // A vendor ID of 0xffff is what the bus returns when no function answers.
    if ((config32(devfn, 0) & 0xffff) == 0xffff) continue;
    // The upper half of the dword at 8 is class and subclass: 06 for a bridge, 04 for PCI-to-PCI.
    if (config32(devfn, 8) >> 16 != 0x0604) continue;
    fact_indexed("pci_bridge", n++);
    serial_put_hex(devfn);
    serial_putc(',');
    serial_put_hex(config32(devfn, 4) & 0xffff);
    serial_putc('\n');
  }
}

// True when the command line holds the word w.
bool cmdline_has(uint64_t bp, const char* w) {
  const uint64_t ptr = join(bp::read<uint32_t>(bp + bp::kExtCmdLinePtr), bp::read<uint32_t>(bp + bp::kCmdLinePtr));
  if (ptr == 0) return false;
  const char* text = reinterpret_cast<const char*>(ptr);
  for (size_t i = 0; i < kCmdlineMax && text[i]; i++) {
    // A match may begin only at the start of the line or after a space, and below it must end at a
    // space or the NUL. So "kp.hold" is not found in "kp.holder" or "xkp.hold".
    if (i > 0 && text[i - 1] != ' ') continue;
    size_t j = 0;
    while (w[j] && text[i + j] == w[j]) j++;
    if (!w[j] && (text[i + j] == ' ' || text[i + j] == '\0')) return true;
  }
  return false;
}

// What the 16-bit setup learns from the BIOS: memory sizes, keyboard, disks, video mode.
void report_bios(uint64_t bp) {
  fact_hex("bp_ext_mem_k", bp::read<uint16_t>(bp + bp::kExtMemK));
  fact_hex("bp_kbd_status", bp::read<uint8_t>(bp + bp::kKbdStatus));
  fact_hex("bp_vid_mode", bp::read<uint16_t>(bp + bp::kVidMode));
  const uint32_t edd = bp::read<uint8_t>(bp + bp::kEddEntries);
  fact_dec("edd_entries", edd);
  // The count printed above is the raw one, while the loop stops at kEddMax, the room the table
  // has. The signatures below follow the same pattern.
  for (uint32_t i = 0; i < edd && i < bp::kEddMax; i++) {
    const uint64_t e = bp + bp::kEddBuf + i * bp::kEddInfoSize;
    fact_indexed("edd", i);
    serial_put_hex(bp::read<uint8_t>(e));
    serial_putc(',');
    serial_put_hex(bp::read<uint8_t>(e + 1));
    serial_putc(',');
    serial_put_hex(bp::read<uint64_t>(e + bp::kEddSectors));
    serial_putc('\n');
  }
  const uint32_t sigs = bp::read<uint8_t>(bp + bp::kEddMbrSigEntries);
  fact_dec("edd_mbr_sig_entries", sigs);
  for (uint32_t i = 0; i < sigs && i < bp::kEddMbrSigMax; i++) {
    fact_indexed("edd_mbr_sig", i);
    serial_put_hex(bp::read<uint32_t>(bp + bp::kEddMbrSigBuffer + 4 * i));
    serial_putc('\n');
  }
}

// Every boot_params fact; false when the page is not one a kernel can boot with.
bool report_boot_params(uint64_t bp) {
  fact_hex("bp_header", bp::read<uint32_t>(bp + bp::kHeaderMagic));
  fact_hex("bp_version", bp::read<uint16_t>(bp + bp::kVersion));
  fact_hex("bp_type_of_loader", bp::read<uint8_t>(bp + bp::kTypeOfLoader));
  fact_hex("bp_loadflags", bp::read<uint8_t>(bp + bp::kLoadFlags));
  fact_hex("bp_xloadflags", bp::read<uint16_t>(bp + bp::kXLoadFlags));
  fact_hex("bp_kernel_alignment", bp::read<uint32_t>(bp + bp::kKernelAlignment));
  fact_hex("bp_cmdline_size", bp::read<uint32_t>(bp + bp::kCmdlineSize));
  fact_hex("bp_cmd_line_ptr", bp::read<uint32_t>(bp + bp::kCmdLinePtr));
  fact_hex("bp_ext_cmd_line_ptr", bp::read<uint32_t>(bp + bp::kExtCmdLinePtr));
  fact_hex("bp_ramdisk_image", bp::read<uint32_t>(bp + bp::kRamdiskImage));
  fact_hex("bp_ramdisk_size", bp::read<uint32_t>(bp + bp::kRamdiskSize));
  fact_hex("bp_ext_ramdisk_image", bp::read<uint32_t>(bp + bp::kExtRamdiskImage));
  fact_hex("bp_ext_ramdisk_size", bp::read<uint32_t>(bp + bp::kExtRamdiskSize));
  fact_hex("bp_setup_data", bp::read<uint64_t>(bp + bp::kSetupData));
  fact_hex("bp_acpi_rsdp_addr", bp::read<uint64_t>(bp + bp::kAcpiRsdpAddr));
  fact_hex("bp_cc_blob_address", bp::read<uint32_t>(bp + bp::kCcBlobAddress));
  fact_hex("bp_alt_mem_k", bp::read<uint32_t>(bp + bp::kAltMemK));
  fact_hex("bp_secure_boot", bp::read<uint8_t>(bp + bp::kSecureBoot));
  fact_hex("bp_sentinel", bp::read<uint8_t>(bp + bp::kSentinel));
  bool ok = report_cmdline(bp);
  // The call stands left of &&, so it runs even after an earlier failure. With the operands
  // swapped, a bad command line would drop the initrd lines from the report.
  ok = report_initrd(bp) && ok;
  ok = report_e820(bp) && ok;
  report_setup_data(bp);
  report_efi(bp);
  report_screen(bp);
  report_edid(bp);
  report_bios(bp);
  return ok;
}

void report_cpu(uint64_t cr3_at_entry) {
  const uint64_t cr4 = read_cr4();
  fact_hex("cr0", read_cr0());
  fact_hex("cr3_at_entry", cr3_at_entry);
  fact_hex("cr3", read_cr3());
  fact_hex("cr4", cr4);
  fact_hex("efer", rdmsr(kMsrEfer));
  // Bit 12 of CR4 (0x1000) turns on 57-bit linear addresses, which means five levels of page
  // tables.
  fact_dec("paging_levels", (cr4 & (1u << 12)) ? 5 : 4);
}

}  // namespace

}  // namespace kp

// Called by the head in the kernel window: boot_params as handed over in RSI, the
// physical entry address, the physical and virtual base of the image, and CR3 as
// it was at entry.
extern "C" [[noreturn]] void kp_main(uint64_t boot_params, uint64_t entry_rip, uint64_t phys_base, uint64_t virt_base,
                                     uint64_t cr3_at_entry) {
  using namespace kp;
  // The order matters: the exception table comes first, so that a fault in any later step is
  // reported, and the relocation check comes before the first use of a string literal.
  exceptions_install();
  serial_init();
  const RelocCheck relocs = check_relocations(virt_base);
  if (relocs.bad != 0) report_relocation_failure(relocs);

  // From here on absolute addresses (texts, tables) are known to be right.
  serial_puts("KP: begin\n");
  fact_text("release", kp_release, 64);
  fact_hex("entry_rip", entry_rip);
  fact_hex("rsi", boot_params);
  fact_hex("phys_base", phys_base);
  fact_hex("virt_base", virt_base);
  fact_hex("delta", relocs.delta);
  fact_dec("relocs_checked", relocs.checked);
  fact_dec("relocs_ok", 1);
  uint8_t status = 0;
  if (boot_params == 0) {
    // A null page is never read, but it only sets the status bit; the processor, TPM and bridge
    // facts are still reported.
    status |= kStatusBootParams;
  } else if (!report_boot_params(boot_params)) {
    status |= kStatusBootParams;
  }
  report_cpu(cr3_at_entry);
  report_tpm_pcr9();
  report_pci_bridges();
  fact_hex("status", status);
  serial_puts("KP: end\n");
  // "kp.hold": stay, so the test can look at the machine (the screen) before it ends.
  if (boot_params != 0 && cmdline_has(boot_params, "kp.hold")) halt_forever();
  exit_qemu(status);
}
