// The stub's main flow: one straight sequence from the stub's own loaded image to the
// start of the kernel image. Every step that fails is logged and passed over, except the
// few without which nothing can be booted.
#include "boot/stub.h"

#include "boot/addons.h"
#include "boot/boot-secret.h"
#include "boot/cmdline.h"
#include "boot/devicetree.h"
#include "boot/efi-log.h"
#include "boot/initrd-assemble.h"
#include "boot/loader-variables.h"
#include "boot/measure-smbios.h"
#include "boot/measure.h"
#include "boot/pe.h"
#include "boot/random-seed.h"
#include "boot/sections.h"
#include "boot/splash.h"
#include "boot/stub-args.h"
#include "boot/stub-variables.h"
#include "boot/tofu.h"
#include "boot/util.h"
#include "boot/zorva.h"
#include "fundamental/memory-util.h"

namespace corvane {

EFI_STATUS run(EFI_HANDLE stub_image) {
  log_set_max_level_from_smbios();

  EFI_LOADED_IMAGE_PROTOCOL *loaded_image = nullptr;
  EFI_STATUS err = handle_protocol(stub_image, &loaded_image);
  if (EFI_ERROR(err)) return log_error(err, "Error getting a LoadedImageProtocol handle: %m");

  uint32_t profile = 0;
  char16_t *passed_cmdline = nullptr;
  process_arguments(stub_image, loaded_image, &profile, &passed_cmdline);
  PoolPtr<char16_t> cmdline(passed_cmdline);

  SectionExtent sections[UKI_SECTION_TABLE_SIZE] = {};
  err = find_sections(loaded_image, profile, sections);
  if (EFI_ERROR(err)) return err;

  Measured sections_measured = MEASURED_NOTHING_YET, parameters_measured = MEASURED_NOTHING_YET,
           sysext_measured = MEASURED_NOTHING_YET, confext_measured = MEASURED_NOTHING_YET;
  measure_profile(profile, &parameters_measured);
  measure_sections(loaded_image, sections, &sections_measured);

  const SectionExtent &splash = sections[UKI_SECTION_SPLASH];
  if (section_present(splash))
    (void)graphics_splash(static_cast<const uint8_t *>(loaded_image->ImageBase) + splash.memory_offset,
                          splash.memory_size);

  refresh_random_seed(loaded_image);

  // Stays zero when no secret can be derived; then no boot-secret archive is packed.
  uint8_t boot_secret[BOOT_SECRET_SIZE] = {};
  (void)prepare_boot_secret(loaded_image, &sections[UKI_SECTION_OSREL], boot_secret);

  PoolPtr<char> uname(pe_section_to_str8(loaded_image, &sections[UKI_SECTION_UNAME]));

  char16_t *settled = cmdline.release();
  pick_command_line(loaded_image, sections, &settled, &parameters_measured);

  // Add-ons: trust on first use is set up from the profile, the add-ons are loaded (the
  // enrolment pass first when it asks for one), and the outcome is published.
  TofuContext tofu{};
  tofu_setup(loaded_image, sections, &tofu);
  AddonResults addons{};
  load_all_addons(stub_image, loaded_image, &tofu, uname.get(), &parameters_measured, &addons);
  tofu_publish(&tofu);

  append_command_line_extras(&settled, addons.cmdline, &parameters_measured);
  cmdline.reset(settled);

  export_common_variables(loaded_image);
  export_stub_variables(loaded_image, profile);

  measure_smbios();

  InstalledDevicetree devicetree{};
  install_embedded_devicetree(loaded_image, sections, &devicetree);
  install_addon_devicetrees(addons.dt, addons.n_dt, &devicetree, &parameters_measured);

  iovec initrds[INITRD_SLOT_COUNT] = {};
  iovec *all_initrds = nullptr;
  size_t n_all_initrds = 0;
  const InitrdSources sources = {loaded_image, sections,    boot_secret,   addons.ucode,
                                 addons.n_ucode, addons.initrd, addons.n_initrd};
  collect_initrd_pieces(sources, initrds, &parameters_measured, &sysext_measured, &confext_measured, &all_initrds,
                        &n_all_initrds);

  // After the last measurement: which PCRs this boot extended.
  export_pcr_variables(sections_measured, parameters_measured, sysext_measured, confext_measured);

  Pages initrd_pages;
  iovec initrd{nullptr, 0};
  err = combine_initrds(all_initrds, n_all_initrds, initrds, &initrd_pages, &initrd);
  if (!EFI_ERROR(err)) {
    // Start the kernel image, referenced in place inside our own image.
    const SectionExtent &zorva = sections[UKI_SECTION_ZORVA];
    iovec kernel{static_cast<uint8_t *>(loaded_image->ImageBase) + zorva.memory_offset,
                 static_cast<size_t>(zorva.memory_size)};
    err = zorva_exec(stub_image, cmdline.get(), kernel, initrd);

    // The kernel image could not be started or came back.
    (void)set_console_graphics_mode(false);
    free_combined_initrd(&initrd_pages);
  }

  tofu_context_free(&tofu);
  addon_results_free(&addons);
  explicit_bzero_safe(boot_secret, sizeof(boot_secret));
  free(all_initrds);
  free_initrd_slots(initrds);
  devicetree_restore(&devicetree);
  return err;
}

}  // namespace corvane
