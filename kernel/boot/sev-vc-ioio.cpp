// Port I/O under SEV-ES: IN, OUT, INS and OUTS (with REP) through IOIO GHCB calls. String
// forms move at most one shared buffer per exception; a longer REP instruction runs again
// with what is left in RCX.
#include "kernel/boot/memory-ops.h"
#include "kernel/boot/cpu-seam.h"
#include "kernel/boot/phys-mem.h"
#include "kernel/boot/sev-vc.h"

namespace zorva {

namespace {

// IOIO exit information.
constexpr uint64_t kIoioIn = 1u << 0;
constexpr uint64_t kIoioString = 1u << 2;
constexpr uint64_t kIoioRep = 1u << 3;
constexpr uint64_t kIoioData8 = 0x10, kIoioData16 = 0x20, kIoioData32 = 0x40;
constexpr uint64_t kIoioAddr16 = 0x80, kIoioAddr32 = 0x100, kIoioAddr64 = 0x200;
constexpr uint64_t kIoioSegEs = 0 << 10, kIoioSegDs = 3 << 10;
constexpr uint64_t kFlagsDf = 1u << 10;

// Eight bytes are a case of their own because shifting a 64-bit value by 64 is undefined. Two
// bytes give 0xffff.
uint64_t width_mask(unsigned bytes) { return bytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1; }

// 0 when the opcode is no port instruction.
bool ioio_exit_info(insn &in, const pt_regs &regs, uint64_t *info) {
  // The word built here goes to the hypervisor as exit info 1. OUT DX, AL to port 0x3f8 with
  // 64-bit addressing gives 0x3f80210: the port from bit 16, 0x200 for the address size and 0x10
  // for 8-bit data.
  uint64_t bits;
  uint16_t port;
  const uint16_t dx = uint16_t(regs.dx);
  const uint8_t op = in.opcode.bytes[0];
  switch (op) {
    case 0x6c: case 0x6d: bits = kIoioIn | kIoioString | kIoioSegEs; port = dx; break;
    case 0x6e: case 0x6f: bits = kIoioString | kIoioSegDs; port = dx; break;
    case 0xe4: case 0xe5: bits = kIoioIn; port = uint8_t(in.immediate.value); break;
    case 0xe6: case 0xe7: bits = 0; port = uint8_t(in.immediate.value); break;
    case 0xec: case 0xed: bits = kIoioIn; port = dx; break;
    case 0xee: case 0xef: bits = 0; port = dx; break;
    default: return false;
  }
  if (in.opcode.nbytes != 1) return false;
  bits |= uint64_t{port} << 16;
  // In these opcodes a clear low bit means byte data. Otherwise the operand size decides, and
  // anything but 2 bytes counts as 32-bit, the widest port access there is.
  if (!(op & 1))
    bits |= kIoioData8;
  else
    bits |= in.opnd_bytes == 2 ? kIoioData16 : kIoioData32;
  bits |= in.addr_bytes == 2 ? kIoioAddr16 : in.addr_bytes == 4 ? kIoioAddr32 : kIoioAddr64;
  if (insn_has_rep_prefix(&in)) bits |= kIoioRep;
  *info = bits;
  return true;
}

unsigned data_bytes(uint64_t info) { return info & kIoioData8 ? 1 : info & kIoioData16 ? 2 : 4; }

void copy_elements(uint8_t *to, const volatile uint8_t *from, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

void copy_elements(volatile uint8_t *to, const uint8_t *from, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

// For OUTS, memory is copied to the shared buffer before the call; for INS, the buffer is copied
// to memory after it. Registers change only once the call has succeeded.
es_result ioio_string(ghcb *g, es_em_ctxt *ctxt, uint64_t info) {
  pt_regs &regs = *ctxt->regs;
  const unsigned size = data_bytes(info);
  const bool rep = info & kIoioRep;
  // RCX counts in the instruction's address size.
  const uint64_t cx_mask = width_mask(ctxt->insn.addr_bytes);
  const uint64_t remaining = regs.cx & cx_mask;
  const uint64_t max = GHCB_SHARED_BUFFER_SIZE / size;
  // Without REP exactly one element moves and RCX is neither used nor changed.
  const uint64_t count = rep ? (remaining < max ? remaining : max) : 1;
  if (count == 0) return ES_OK;  // REP with RCX 0 does nothing
  const bool backwards = regs.flags & kFlagsDf;
  const bool in = info & kIoioIn;
  uint8_t *buffer = ghcb_shared_buffer(g);
  const uint64_t mem = in ? regs.di : regs.si;

  // Runs for OUTS only. The buffer is filled in transfer order whatever the direction flag says:
  // with DF set, size 2 and RSI 0x1000, the elements come from 0x1000, 0xffe, 0xffc.
  for (uint64_t i = 0; !in && i < count; ++i) {
    const uint64_t at = backwards ? mem - i * size : mem + i * size;
    copy_elements(buffer + i * size, phys_to_ptr(at), size);
  }
  // Tells the hypervisor the physical address of the data; the element count goes in exit info 2.
  ghcb_set(g, GHCB_SW_SCRATCH, ptr_to_phys(buffer));
  const es_result res = sev_es_ghcb_hv_call(g, ctxt, SVM_EXIT_IOIO, info, count);
  if (res != ES_OK) return res;
  for (uint64_t i = 0; in && i < count; ++i) {
    const uint64_t at = backwards ? mem - i * size : mem + i * size;
    copy_elements(phys_to_ptr(at), buffer + i * size, size);
  }

  const uint64_t moved = count * size;
  uint64_t &pointer = in ? regs.di : regs.si;
  pointer = backwards ? pointer - moved : pointer + moved;
  if (!rep) return ES_OK;
  regs.cx = (regs.cx & ~cx_mask) | ((remaining - count) & cx_mask);
  // ES_RETRY leaves the instruction pointer in place, so the instruction faults again for the
  // rest. If one buffer held 500 elements, an RCX of 600 would become 100 here.
  return remaining - count ? ES_RETRY : ES_OK;
}

}  // namespace

es_result vc_handle_ioio(ghcb *g, es_em_ctxt *ctxt) {
  uint64_t info;
  if (!ioio_exit_info(ctxt->insn, *ctxt->regs, &info)) return ES_UNSUPPORTED;
  if (info & kIoioString) return ioio_string(g, ctxt, info);

  pt_regs &regs = *ctxt->regs;
  const uint64_t mask = width_mask(data_bytes(info));
  const bool in = info & kIoioIn;
  // Only the bytes an OUT really writes are passed on, and an IN passes 0 in place of the guest's
  // RAX.
  ghcb_set(g, GHCB_RAX, in ? 0 : regs.ax & mask);
  const es_result res = sev_es_ghcb_hv_call(g, ctxt, SVM_EXIT_IOIO, info, 0);
  if (res != ES_OK || !in) return res;
  if (!ghcb_valid(g, GHCB_RAX)) return ES_VMM_ERROR;
  // As the processor does: an 8-bit or 16-bit IN keeps the rest of RAX, a 32-bit one
  // zero-extends.
  const uint64_t value = ghcb_get(g, GHCB_RAX) & mask;
  // An 8-bit IN that reads 0x5a with RAX 0x1234 leaves 0x125a.
  regs.ax = data_bytes(info) == 4 ? value : (regs.ax & ~mask) | value;
  return ES_OK;
}

}  // namespace zorva
