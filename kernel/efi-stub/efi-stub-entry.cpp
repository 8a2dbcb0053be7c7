// The main flow of the EFI stub: from the firmware's call to the kernel proper.
#include "kernel/efi-stub/efi-stub.h"

#include "efi/dxe-services.h"
#include "efi/memory-attribute.h"
#include "kernel/boot/boot-params-ptr.h"
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/boot/sev.h"
#include "kernel/efi-stub/apple.h"
#include "kernel/efi-stub/e820.h"
#include "kernel/efi-stub/event-log.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/gop.h"
#include "kernel/efi-stub/initrd.h"
#include "kernel/efi-stub/load-options.h"
#include "kernel/efi-stub/memory-acceptance.h"
#include "kernel/efi-stub/memory-map.h"
#include "kernel/efi-stub/options.h"
#include "kernel/efi-stub/paging-levels.h"
#include "kernel/efi-stub/pci.h"
#include "kernel/efi-stub/placement.h"
#include "kernel/efi-stub/printk.h"
#include "kernel/efi-stub/random-seed.h"
#include "kernel/efi-stub/secure-boot.h"

namespace zorva {

namespace {

constexpr uint64_t kNoLimit = ~uint64_t{0};

[[noreturn]] void fail(EFI_HANDLE handle, EFI_STATUS status) {
  stub_printk("\0013ERROR: efi_stub_entry() failed!\n");
  stub_exit(handle, status);
}

// Step 2 on the PE entries: a fresh boot_params page with the command line of the
// loaded image; every failure ends in stub_exit.
boot_params *build_boot_params(EFI_HANDLE handle) {
  EFI_STATUS status = fw_handle_protocol(handle, &stub_loaded_image);
  if (EFI_ERROR(status)) {
    stub_printk("\0013ERROR: Failed to get handle for LOADED_IMAGE_PROTOCOL\n");
    stub_exit(handle, status);
  }
  uint64_t page = 0;
  status = stub_allocate_pages(sizeof(boot_params), &page, kNoLimit);
  if (EFI_ERROR(status)) stub_exit(handle, status);

  auto *params = reinterpret_cast<boot_params *>(static_cast<uintptr_t>(page));
  memset(params, 0, sizeof(*params));
  params->hdr.root_flags = 1;
  params->hdr.vid_mode = 0xffff;
  params->hdr.type_of_loader = 0x21;
  params->hdr.initrd_addr_max = 0x7fffffff;

  char *cmdline = stub_convert_cmdline(stub_loaded_image);
  if (!cmdline) {
    stub_free_pages(sizeof(boot_params), page);
    stub_exit(handle, EFI_OUT_OF_RESOURCES);
  }
  boot_params_set_cmd_line(*params, reinterpret_cast<uintptr_t>(cmdline));
  return params;
}

const char *cmdline_of(const boot_params *params) {
  return reinterpret_cast<const char *>(static_cast<uintptr_t>(boot_params_cmd_line(*params)));
}

// The command line of a page a loader handed over; a cmd_line_ptr of 0 means none.
const char *handed_over_cmdline(const boot_params *params) {
  return params->hdr.cmd_line_ptr == 0 ? nullptr : cmdline_of(params);
}

void find_dxe_services() {
  auto *dxe = stub_get_config_table<EFI_DXE_SERVICES>(EFI_DXE_SERVICES::guid);
  if (dxe && dxe->Hdr.Signature != DXE_SERVICES_SIGNATURE) {
    stub_printk("\0014WARNING: Ignoring DXE services table: invalid signature\n");
    dxe = nullptr;
  }
  stub_dxe_services = dxe;
}

bool systab_valid(const EFI_SYSTEM_TABLE *systab) {
  return systab && systab->Hdr.Signature == EFI_SYSTEM_TABLE_SIGNATURE;
}

}  // namespace

extern "C" EFIAPI EFI_STATUS stub_pe_entry(EFI_HANDLE handle, EFI_SYSTEM_TABLE *systab) {
  if (!systab_valid(systab)) return EFI_INVALID_PARAMETER;
  efi_stub_entry(handle, systab, nullptr);
}

extern "C" void efi_stub_entry(EFI_HANDLE handle, EFI_SYSTEM_TABLE *systab, boot_params *params) {
  // 1. The system table. A bad one is never called through: the PE entries have already
  // returned EFI_INVALID_PARAMETER for it, so this is a hand-over entry, and it halts.
  stub_systab = systab;
  if (!systab_valid(systab)) {
    for (;;) cpu_halt();
  }

  // 2. The boot_params page and the command line.
  const char *cmdline;
  if (!params) {
    params = build_boot_params(handle);
    cmdline = cmdline_of(params);
  } else {
    cmdline = handed_over_cmdline(params);
  }

  // 3. SEV-SNP features this image cannot serve.
  if (const uint64_t unsupported = snp_unsupported_features(sev_read_status())) {
    stub_printk("\0013ERROR: Unsupported SEV-SNP features detected: 0x%llx\n", unsupported);
    stub_exit(handle, EFI_UNSUPPORTED);
  }

  // 4, 5. Firmware tables the placement code uses.
  find_dxe_services();
  stub_memattr_protocol = nullptr;
  (void)fw_locate_protocol(&stub_memattr_protocol);

  // 6. The 5-level paging trampoline, made ready while boot services exist.
  EFI_STATUS status = efi_setup_5level_paging();
  if (EFI_ERROR(status)) {
    stub_printk("\0013ERROR: efi_setup_5level_paging() failed!\n");
    fail(handle, status);
  }

  // 7, 8. Options.
  stub_scan_mem_override(cmdline);
  status = stub_parse_options(cmdline);
  if (EFI_ERROR(status)) {
    stub_printk("\0013ERROR: Failed to parse options\n");
    fail(handle, status);
  }

  // 9.
  if (stub_options.mem_encrypt > 0) params->hdr.xloadflags |= XLF_MEM_ENCRYPTION;

  // 10. Before placement: the entropy mixer hashes the page, the decompressor reads it.
  boot_params_ptr = params;

  // 11. Placement and decompression.
  PlacedKernel kernel{};
  status = stub_place_kernel(params, &kernel);
  if (EFI_ERROR(status)) {
    stub_printk("\0013ERROR: Failed to decompress kernel\n");
    fail(handle, status);
  }

  // 12. The initrd.
  zorva_efi_initrd *initrd = nullptr;
  status = stub_load_initrd(stub_loaded_image, params->hdr.initrd_addr_max, kNoLimit, &initrd);
  if (EFI_ERROR(status)) fail(handle, status);
  if (initrd && initrd->size != 0) {
    params->hdr.ramdisk_image = uint32_t(initrd->base);
    params->ext_ramdisk_image = uint32_t(initrd->base >> 32);
    params->hdr.ramdisk_size = uint32_t(initrd->size);
    params->ext_ramdisk_size = uint32_t(initrd->size >> 32);
  }

  // 13. A loader that knew the Secure Boot state keeps its word.
  if (params->secure_boot == EFI_SECUREBOOT_MODE_UNSET) params->secure_boot = stub_secure_boot_mode();

  // 14. Fresh seed material and the TPM event log, which the kernel proper cannot get later.
  (void)stub_random_seed_install();
  stub_event_log_install();

  // 15. Screen and EDID records, empty unless a graphics output describes them.
  memset(&params->screen_info, 0, sizeof(params->screen_info));
  memset(&params->edid_info, 0, sizeof(params->edid_info));
  (void)stub_setup_gop(&params->screen_info, &params->edid_info);

  // 16. PCI option ROMs.
  stub_setup_pci_roms(params);

  // 17.
  if (stub_is_apple_firmware()) stub_apple_quirks(params);

  // 18. Before the memory map that sizes the unaccepted-memory table is read.
  stub_allow_unaccepted_memory();

  // 19. Leave boot services; from here on no firmware service is used.
  status = exit_boot(params, handle);
  if (EFI_ERROR(status)) {
    stub_printk("\0013ERROR: exit_boot() failed!\n");
    fail(handle, status);
  }

  // 20. The SEV guest start-up for the page the kernel proper gets, then the paging depth
  // it is meant to run with.
  sev_guest_enable(params);
  stub_switch_paging_levels();
  stub_enter_kernel(kernel.output + kernel.entry_offset, params);
}

}  // namespace zorva
