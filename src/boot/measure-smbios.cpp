// SMBIOS measurement into PCR 1.
#include "boot/measure-smbios.h"

#include "boot/efi-efivars.h"
#include "boot/efi-log.h"
#include "boot/measure.h"
#include "boot/printf.h"
#include "boot/stub-variables.h"
#include "boot/smbios.h"
#include "boot/util.h"

namespace corvane {

void measure_smbios_raw(const void *p, size_t size, uint32_t event_id, const char16_t *description,
                        SmbiosMeasureContext *ctx) {
  assert_se(p);
  assert_se(ctx);

  bool measured = false;
  EFI_STATUS err = tpm_log_tagged_event(TPM2_PCR_SMBIOS, p, size, event_id, description, &measured);
  if (EFI_ERROR(err)) {
    log_error(err, "Unable to measure SMBIOS structure (%ls): %m", description);
    ctx->failed = true;
    return;
  }
  if (!ctx->measured) ctx->measured = measured;
}

bool measure_smbios_object(const SmbiosHeader *p, size_t size, SmbiosMeasureContext *ctx) {
  assert_se(p);
  assert_se(ctx);

  switch (p->type) {
    case 1:
      if (p->length > SMBIOS_TYPE1_WAKE_UP_TYPE_OFFSET && size > SMBIOS_TYPE1_WAKE_UP_TYPE_OFFSET) {
        PoolPtr<uint8_t> copy(static_cast<uint8_t *>(xmalloc(size)));
        memcpy(copy.get(), p, size);
        copy[SMBIOS_TYPE1_WAKE_UP_TYPE_OFFSET] = 0;
        measure_smbios_raw(copy.get(), size, EVENT_TAG_SMBIOS_TYPE1, u"smbios:type1", ctx);
      } else {
        measure_smbios_raw(p, size, EVENT_TAG_SMBIOS_TYPE1, u"smbios:type1", ctx);
      }
      break;
    case 2:
      measure_smbios_raw(p, size, EVENT_TAG_SMBIOS_TYPE2, u"smbios:type2", ctx);
      break;
    case 11:
      measure_smbios_raw(p, size, EVENT_TAG_SMBIOS_TYPE11, u"smbios:type11", ctx);
      break;
    default:
      break;
  }
  return true;
}

void measure_smbios() {
  if (!tcg2_interface_check(nullptr) && !cc_interface_check()) return;
  if (!EFI_ERROR(efivar_get_raw(LOADER_VENDOR_GUID, u"LoaderPcrSMBIOS", nullptr, nullptr, nullptr))) return;

  uint64_t table_size = 0;
  const SmbiosHeader *p = smbios_locate_table(&table_size);
  if (!p || table_size <= 3) return;

  SmbiosMeasureContext ctx = {};
  size_t left = table_size;
  while (left > 3 && p->type != 127) {
    const SmbiosHeader *next = smbios_next_structure(p, left);
    if (!next) break;
    size_t length = reinterpret_cast<const uint8_t *>(next) - reinterpret_cast<const uint8_t *>(p);
    (void)measure_smbios_object(p, length, &ctx);
    left -= length;
    p = next;
  }

  if (ctx.measured && !ctx.failed) {
    PoolPtr<char16_t> one(xasprintf("%lu", uint64_t(1)));
    (void)efivar_set_str16(LOADER_VENDOR_GUID, u"LoaderPcrSMBIOS", one.get());
  }
}

}  // namespace corvane
