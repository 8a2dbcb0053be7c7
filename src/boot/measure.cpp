// TPM and confidential-computing measurement, and the measurement steps of run.
#include "boot/measure.h"

#include "boot/efi-efivars.h"
#include "boot/efi-log.h"
#include "boot/printf.h"
#include "boot/stub-variables.h"
#include "boot/util.h"
#include "fundamental/string-util.h"

namespace corvane {

namespace {

// The capability record ends before TPMPresentFlag at this Size or below.
constexpr uint8_t TCG2_CAPABILITY_SIZE_WITHOUT_PRESENT_FLAG = offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, TPMPresentFlag);

EFI_PHYSICAL_ADDRESS physical_address(const void *p) {
  return static_cast<EFI_PHYSICAL_ADDRESS>(reinterpret_cast<uintptr_t>(p));
}

size_t description_bytes(const char16_t *description) {
  return (strlen16(description) + 1) * sizeof(char16_t);
}

// One pool record {Size, HeaderSize 14, HeaderVersion 1, index, type} with room for
// payload bytes after the 18-byte head. The TCG2 and CC records share this layout.
template <class Event>
Event *new_event_record(uint32_t index, uint32_t event_type, size_t payload) {
  static_assert(sizeof(Event) == 18);
  size_t size = sizeof(Event) + payload;
  assert_se(size <= UINT32_MAX);
  auto *event = static_cast<Event *>(xmalloc(size));
  event->Size = static_cast<UINT32>(size);
  event->Header.HeaderSize = sizeof(event->Header);
  event->Header.HeaderVersion = 1;
  event->Header.EventType = event_type;
  if constexpr (requires { event->Header.PCRIndex; })
    event->Header.PCRIndex = index;
  else
    event->Header.MrIndex = index;
  return event;
}

EFI_STATUS cc_measure_to_mr_and_ipl_event_log(EFI_CC_MEASUREMENT_PROTOCOL *cc, uint32_t pcrindex,
                                              const void *buffer, size_t buffer_size,
                                              const char16_t *description) {
  assert_se(cc);
  assert_se(description);

  EFI_CC_MR_INDEX mr = 0;
  if (EFI_ERROR(cc->MapPcrToMrIndex(cc, pcrindex, &mr))) return EFI_NOT_FOUND;

  size_t n = description_bytes(description);
  PoolPtr<EFI_CC_EVENT> event(new_event_record<EFI_CC_EVENT>(mr, EV_IPL, n));
  memcpy(event->Event, description, n);
  return cc->HashLogExtendEvent(cc, 0, physical_address(buffer), buffer_size, event.get());
}

EFI_STATUS tpm2_measure_to_pcr_and_ipl_event_log(EFI_TCG2_PROTOCOL *tcg, uint32_t pcrindex,
                                                 const void *buffer, size_t buffer_size,
                                                 const char16_t *description) {
  size_t n = description_bytes(description);
  PoolPtr<EFI_TCG2_EVENT> event(new_event_record<EFI_TCG2_EVENT>(pcrindex, EV_IPL, n));
  memcpy(event->Event, description, n);
  return tcg->HashLogExtendEvent(tcg, 0, physical_address(buffer), buffer_size, event.get());
}

EFI_STATUS tpm2_measure_to_pcr_and_tagged_event_log(EFI_TCG2_PROTOCOL *tcg, uint32_t pcrindex,
                                                    const void *buffer, size_t buffer_size, uint32_t event_id,
                                                    const char16_t *description) {
  size_t n = description_bytes(description);
  PoolPtr<EFI_TCG2_EVENT> event(
      new_event_record<EFI_TCG2_EVENT>(pcrindex, EV_EVENT_TAG, sizeof(TCG_PCClientTaggedEvent) + n));
  auto *tagged = reinterpret_cast<TCG_PCClientTaggedEvent *>(event->Event);
  tagged->taggedEventID = event_id;
  tagged->taggedEventDataSize = static_cast<UINT32>(n);
  memcpy(tagged->taggedEventData, description, n);
  return tcg->HashLogExtendEvent(tcg, 0, physical_address(buffer), buffer_size, event.get());
}

}  // namespace

EFI_TCG2_PROTOCOL *tcg2_interface_check(EFI_TCG2_VERSION *ret_version) {
  EFI_TCG2_PROTOCOL *tcg = nullptr;
  if (EFI_ERROR(locate_protocol(&tcg))) return nullptr;

  EFI_TCG2_BOOT_SERVICE_CAPABILITY capability = {};
  capability.Size = sizeof(capability);
  if (EFI_ERROR(tcg->GetCapability(tcg, &capability))) return nullptr;

  // A record that stops before TPMPresentFlag (Size 0 included) cannot tell us a TPM is
  // there: treat it as none rather than trusting the cleared flag.
  if (capability.Size <= TCG2_CAPABILITY_SIZE_WITHOUT_PRESENT_FLAG) return nullptr;
  if (!capability.TPMPresentFlag) return nullptr;

  if (ret_version) *ret_version = capability.ProtocolVersion;
  return tcg;
}

EFI_CC_MEASUREMENT_PROTOCOL *cc_interface_check() {
  EFI_CC_MEASUREMENT_PROTOCOL *cc = nullptr;
  if (EFI_ERROR(locate_protocol(&cc))) return nullptr;

  EFI_CC_BOOT_SERVICE_CAPABILITY capability = {};
  capability.Size = sizeof(capability);
  if (EFI_ERROR(cc->GetCapability(cc, &capability))) return nullptr;
  if (!(capability.SupportedEventLogs & EFI_CC_EVENT_LOG_FORMAT_TCG_2)) return nullptr;
  return cc;
}

EFI_STATUS tpm_log_ipl_event(uint32_t pcrindex, const void *buffer, size_t buffer_size, const char16_t *description,
                             bool *ret_measured) {
  assert_se(description || pcrindex == UINT32_MAX);

  if (pcrindex == UINT32_MAX) {
    if (ret_measured) *ret_measured = false;
    return EFI_SUCCESS;
  }

  bool measured = false;
  EFI_CC_MEASUREMENT_PROTOCOL *cc = cc_interface_check();
  if (cc) {
    EFI_STATUS err = cc_measure_to_mr_and_ipl_event_log(cc, pcrindex, buffer, buffer_size, description);
    if (EFI_ERROR(err)) return err;
    measured = true;
  }

  EFI_TCG2_PROTOCOL *tcg = tcg2_interface_check(nullptr);
  if (tcg) {
    EFI_STATUS err = tpm2_measure_to_pcr_and_ipl_event_log(tcg, pcrindex, buffer, buffer_size, description);
    if (EFI_ERROR(err)) return err;
    measured = true;
  }

  if (ret_measured) *ret_measured = measured;
  return EFI_SUCCESS;
}

EFI_STATUS tpm_log_tagged_event(uint32_t pcrindex, const void *buffer, size_t buffer_size, uint32_t event_id,
                                const char16_t *description, bool *ret_measured) {
  assert_se(description || pcrindex == UINT32_MAX);
  assert_se(ret_measured);

  bool measured = false;
  EFI_CC_MEASUREMENT_PROTOCOL *cc = cc_interface_check();
  if (cc) {
    // The CC log has no tagged events: it gets the description as an EV_IPL record.
    EFI_STATUS err = cc_measure_to_mr_and_ipl_event_log(cc, pcrindex, buffer, buffer_size, description);
    if (EFI_ERROR(err)) return err;
    measured = true;
  }

  EFI_TCG2_PROTOCOL *tcg = tcg2_interface_check(nullptr);
  if (tcg) {
    EFI_STATUS err =
        tpm2_measure_to_pcr_and_tagged_event_log(tcg, pcrindex, buffer, buffer_size, event_id, description);
    if (EFI_ERROR(err)) return err;
    measured = true;
  }

  *ret_measured = measured;
  return EFI_SUCCESS;
}

EFI_STATUS tpm_log_load_options(const char16_t *cmdline, bool *ret_measured) {
  assert_se(cmdline);
  EFI_STATUS err = tpm_log_ipl_event(TPM2_PCR_KERNEL_CONFIG, cmdline, description_bytes(cmdline), cmdline,
                                     ret_measured);
  if (EFI_ERROR(err))
    return log_error(err, "Unable to add load options (i.e. kernel command) line measurement to PCR %i: %m",
                     static_cast<int>(TPM2_PCR_KERNEL_CONFIG));
  return EFI_SUCCESS;
}

void fold_measured(Measured *record, bool answer) {
  if (*record == MEASURED_NOTHING_YET)
    *record = answer ? MEASURED_ALL : MEASURED_NOT_ALL;
  else
    *record = (*record != MEASURED_NOT_ALL && answer) ? MEASURED_ALL : MEASURED_NOT_ALL;
}

void measure_profile(uint32_t profile, Measured *parameters_measured) {
  assert_se(parameters_measured);
  if (profile == 0) return;

  PoolPtr<char16_t> text(xasprintf("%u", profile));
  bool measured = false;
  // A failure leaves measured false, which is what the record needs to hear.
  (void)tpm_log_tagged_event(TPM2_PCR_KERNEL_CONFIG, text.get(), description_bytes(text.get()),
                             EVENT_TAG_PROFILE, text.get(), &measured);
  fold_measured(parameters_measured, measured);
}

void measure_sections(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *sections,
                      Measured *sections_measured) {
  assert_se(loaded_image);
  assert_se(sections);
  assert_se(sections_measured);

  for (uint32_t i = 0; i < UKI_SECTION_COUNT; i++) {
    // The signature covers the PCR 11 values, so it cannot be part of them.
    if (i == UKI_SECTION_PCRSIG || !section_present(sections[i])) continue;

    const char *name = UKI_SECTION_NAMES[i];
    PoolPtr<char16_t> description(xasprintf("%s", name));
    const uint8_t *contents = static_cast<const uint8_t *>(loaded_image->ImageBase) + sections[i].memory_offset;

    bool measured = false;
    (void)tpm_log_ipl_event(TPM2_PCR_KERNEL_BOOT, name, strlen8(name) + 1, description.get(), &measured);
    fold_measured(sections_measured, measured);

    measured = false;
    (void)tpm_log_ipl_event(TPM2_PCR_KERNEL_BOOT, contents, sections[i].memory_size, description.get(), &measured);
    fold_measured(sections_measured, measured);
  }
}

void export_pcr_variables(Measured sections_measured, Measured parameters_measured, Measured sysext_measured,
                          Measured confext_measured) {
  const struct {
    Measured record;
    const char16_t *name;
    uint64_t pcr;
  } reports[] = {
      {sections_measured, u"StubPcrKernelImage", TPM2_PCR_KERNEL_BOOT},
      {parameters_measured, u"StubPcrKernelParameters", TPM2_PCR_KERNEL_CONFIG},
      {sysext_measured, u"StubPcrInitRDSysExts", TPM2_PCR_SYSEXTS},
      {confext_measured, u"StubPcrInitRDConfExts", TPM2_PCR_KERNEL_CONFIG},
  };
  for (const auto &r : reports) {
    if (r.record != MEASURED_ALL) continue;
    PoolPtr<char16_t> value(xasprintf("%lu", r.pcr));
    (void)efivar_set_str16(LOADER_VENDOR_GUID, r.name, value.get());
  }
}

}  // namespace corvane
