#include "kernel/boot/decompressor-main.h"

#include "kernel/boot/acpi-rsdp.h"
#include "kernel/boot/boot-cmdline.h"
#include "kernel/boot/boot-heap.h"
#include "kernel/boot/boot-idt.h"
#include "kernel/boot/boot-params-ptr.h"
#include "kernel/boot/boot-params-sanitise.h"
#include "kernel/boot/boot-report.h"
#include "kernel/boot/early-console.h"
#include "kernel/boot/kaslr.h"
#include "kernel/boot/kernel-payload.h"
#include "kernel/boot/phys-mem.h"
#include "kernel/boot/port-io.h"
#include "kernel/boot/sev.h"
#include "kernel/boot/unpack-kernel.h"

namespace zorva {

namespace {

constexpr uint8_t kLoadflagKaslrDone = 0x02;
constexpr uint16_t kXloadflagMemEncrypt = 0x80;
constexpr uint64_t kAlign2M = 0x200000;
constexpr uint64_t kMaxPhysAddr = uint64_t{1} << 46;
constexpr uint64_t kKernelMappingEnd = uint64_t{1} << 30;
constexpr uint8_t kVideoModeMonochrome = 7;

alignas(4096) uint8_t sanitise_scratch[4096];

void setup_vga(const screen_info &si) {
  if (si.orig_video_mode == kVideoModeMonochrome) {
    vga_text_base = 0xb0000;
    vga_crtc_port = 0x3b4;
  } else {
    vga_text_base = 0xb8000;
    vga_crtc_port = 0x3d4;
  }
  vga_lines = si.orig_video_lines;
  vga_cols = si.orig_video_cols;
}

}  // namespace

uint64_t decompressor_main(boot_params *bp, uint64_t out) {
  boot_params_ptr = bp;
  bp->hdr.loadflags &= static_cast<uint8_t>(~kLoadflagKaslrDone);
  uint64_t virt = LOAD_PHYSICAL_ADDR;

  // The later of the two words wins; neither (or no command line) leaves the flag alone.
  const int on = boot_cmdline_find_option_bool("mem_encrypt=on");
  const int off = boot_cmdline_find_option_bool("mem_encrypt=off");
  if (on > off) bp->hdr.xloadflags |= kXloadflagMemEncrypt;

  if (bp->sentinel) boot_params_sanitise(bp, sanitise_scratch);

  setup_vga(bp->screen_info);
  // Inside a TDX guest the port operations become hypercalls (not detected yet, so the
  // plain port instructions stay).
  port_io_use_defaults();
  // An SEV-ES guest writes no VGA memory.
  if (sev_status & SEV_STATUS_SEV_ES) vga_lines = vga_cols = 0;
  serial_console_setup();

  bp->acpi_rsdp_addr = acpi_find_rsdp();
  boot_heap_setup();

  const uint64_t needed = kernel_output_size();
  kaslr_choose_location(ptr_to_phys(kernel_payload()), kernel_payload_constants().input_len, &out, needed, &virt);

  if (out & (kAlign2M - 1)) boot_error_halt("Destination physical address inappropriately aligned");
  if (virt & (kAlign2M - 1)) boot_error_halt("Destination virtual address inappropriately aligned");
  // The boot heap lies in the running image at the top of the output buffer.
  if (ptr_to_phys(reinterpret_cast<const void *>(boot_heap.start)) >= kMaxPhysAddr)
    boot_error_halt("Destination address too large");
  if (virt + needed > kKernelMappingEnd)
    boot_error_halt("Destination virtual address is beyond the kernel mapping area");

  // (Memory the firmware left unaccepted is accepted here: not part of this image yet.)
  const uint64_t entry = unpack_kernel(out, virt, boot_error_halt);

  boot_exceptions_cleanup();
  if (boot_nmi_count) {
    console_put_string("Spurious early NMIs ignored: ");
    console_put_number(boot_nmi_count, 10, 1);
    console_put_string("\n");
  }
  return out + entry;
}

}  // namespace zorva
