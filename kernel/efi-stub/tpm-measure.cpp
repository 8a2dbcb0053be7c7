/*
 * Builds a small event record from a table row and has the firmware hash a memory range, extend a
 * measurement register and log the record. The TPM protocol is tried first and the
 * confidential-computing one only in its absence; both take the same record bytes, differing only
 * in the register index stored there. The record lives in pool memory just for the call.
 */
#include "kernel/efi-stub/tpm-measure.h"

#include "efi/cc-measurement.h"
#include "efi/tcg2.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/efi32-protocols.h"
#include "kernel/efi-stub/printk.h"

namespace zorva {

namespace {

// memcpy is used because the record's fields are packed and may be unaligned; the tag, for one,
// starts at offset 18.
void put_u16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
void put_u32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

}  // namespace

// row indexes the table unchecked, so it must be 0 or 1.
void stub_build_tagged_event(uint8_t *out, uint32_t register_index, int row) {
  const StubTaggedEventRow &r = stub_tagged_event_table[row];
  // Size counts the whole record, itself included: for row 0 that is 13 + 26 = 39 bytes.
  put_u32(out + offsetof(EFI_TCG2_EVENT, Size), r.description_size + kTaggedEventRecordOverhead);
  uint8_t *header = out + offsetof(EFI_TCG2_EVENT, Header);
  put_u32(header + offsetof(EFI_TCG2_EVENT_HEADER, HeaderSize), sizeof(EFI_TCG2_EVENT_HEADER));
  put_u16(header + offsetof(EFI_TCG2_EVENT_HEADER, HeaderVersion), EFI_TCG2_EVENT_HEADER_VERSION);
  put_u32(header + offsetof(EFI_TCG2_EVENT_HEADER, PCRIndex), register_index);
  put_u32(header + offsetof(EFI_TCG2_EVENT_HEADER, EventType), EV_EVENT_TAG);
  uint8_t *tag = out + offsetof(EFI_TCG2_EVENT, Event);
  put_u32(tag + offsetof(TCG_PCClientTaggedEvent, taggedEventID), r.event_id);
  put_u32(tag + offsetof(TCG_PCClientTaggedEvent, taggedEventDataSize), r.description_size);
  memcpy(tag + offsetof(TCG_PCClientTaggedEvent, taggedEventData), r.description, r.description_size);
}

EFI_STATUS stub_measure_tagged_event(uint64_t address, uint64_t size, int row) {
  const uint32_t pcr = stub_tagged_event_table[row].pcr;
  EFI_TCG2_PROTOCOL *tcg2 = nullptr;
  EFI_CC_MEASUREMENT_PROTOCOL *cc = nullptr;
  uint32_t index = pcr;
  EFI_STATUS status = EFI_SUCCESS;

  // Only one protocol receives the event: the TPM's when there is one.
  if (EFI_ERROR(fw_locate_protocol(&tcg2)) || !tcg2) {
    // Null here makes the later test of tcg2 pick the other protocol, whatever the failed lookup
    // left in the pointer.
    tcg2 = nullptr;
    if (EFI_ERROR(fw_locate_protocol(&cc)) || !cc) return EFI_UNSUPPORTED;
    EFI_CC_MR_INDEX mr = 0;
    status = fw_protocol_call(cc, &EFI_CC_MEASUREMENT_PROTOCOL::MapPcrToMrIndex,
                              &EfiCcMeasurementProtocol32::MapPcrToMrIndex, pcr, &mr);
    if (EFI_ERROR(status)) goto fail;
    // Confidential-computing firmware has its own measurement registers, so the record carries the
    // mapped index instead of the PCR number.
    index = mr;
  }

  {
    // The enclosing block keeps this initialisation out of the scope of fail; C++ forbids the
    // earlier goto from jumping past it otherwise.
    void *record = nullptr;
    status = fw_allocate_pool(EfiLoaderData, stub_tagged_event_record_size(row), &record);
    if (EFI_ERROR(status)) goto fail;
    stub_build_tagged_event(static_cast<uint8_t *>(record), index, row);
    if (tcg2)
      status = fw_protocol_call(tcg2, &EFI_TCG2_PROTOCOL::HashLogExtendEvent,
                                &EfiTcg2Protocol32::HashLogExtendEvent, efi_u64(0), efi_u64(address),
                                efi_u64(size), static_cast<EFI_TCG2_EVENT *>(record));
    else
      status = fw_protocol_call(cc, &EFI_CC_MEASUREMENT_PROTOCOL::HashLogExtendEvent,
                                &EfiCcMeasurementProtocol32::HashLogExtendEvent, efi_u64(0), efi_u64(address),
                                efi_u64(size), static_cast<EFI_CC_EVENT *>(record));
    (void)fw_free_pool(record);
    // The record is freed before the status is looked at, so success and failure both release it.
    if (EFI_ERROR(status)) goto fail;
  }
  return EFI_SUCCESS;

fail:
  stub_printk("\0014WARNING: Failed to measure data for event %d: 0x%lx\n", row, status);
  return status;
}

}  // namespace zorva
