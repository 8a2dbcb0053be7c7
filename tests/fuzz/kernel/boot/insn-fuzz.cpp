// Fuzzes the instruction decoder with arbitrary bytes in both modes: it never reads past
// the buffer (the bytes sit in an exact-size heap copy), never reports more than 15
// bytes, accounts for every byte it takes in the fields, and gives the same answer
// whether the getters run one by one or insn_decode runs them all.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/boot/insn.h"

namespace {

using zorva::insn;

int (*const kGetters[])(insn *) = {zorva::insn_get_prefixes, zorva::insn_get_opcode, zorva::insn_get_modrm,
                                   zorva::insn_get_sib,      zorva::insn_get_displacement, zorva::insn_get_immediate};

bool tables_ready = [] {
  zorva::insn_tables_init();
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const bool x64 = data[0] & 1;
  const unsigned first = (data[0] >> 1) % (sizeof kGetters / sizeof kGetters[0]);
  std::vector<uint8_t> bytes(data + 1, data + size);
  const int len = static_cast<int>(bytes.size());

  insn whole;
  int r = zorva::insn_decode(&whole, bytes.data(), len, x64 ? zorva::INSN_MODE_64 : zorva::INSN_MODE_32);
  if (r != 0 && r != zorva::INSN_NO_DATA && r != zorva::INSN_INVALID) __builtin_trap();
  if (whole.next_byte > whole.end_kaddr || whole.end_kaddr - whole.kaddr > zorva::INSN_MAX_LENGTH) __builtin_trap();
  if (r == 0) {
    if (whole.length < 1 || whole.length > zorva::INSN_MAX_LENGTH || whole.length > len) __builtin_trap();
    unsigned taken = whole.emulate_prefix_size + whole.prefixes.nbytes + whole.rex_prefix.nbytes +
                     whole.vex_prefix.nbytes + whole.opcode.nbytes + whole.modrm.nbytes + whole.sib.nbytes +
                     whole.displacement.nbytes + whole.immediate.nbytes + whole.immediate2.nbytes;
    if (taken != whole.length) __builtin_trap();
    if (whole.opnd_bytes != 2 && whole.opnd_bytes != 4 && whole.opnd_bytes != 8) __builtin_trap();
    if (whole.addr_bytes != 2 && whole.addr_bytes != 4 && whole.addr_bytes != 8) __builtin_trap();
  }

  // One getter first, then the rest: the same outcome.
  insn step;
  zorva::insn_init(&step, bytes.data(), len, x64);
  int rf = kGetters[first](&step);
  if (step.next_byte > step.end_kaddr) __builtin_trap();
  int rs = rf ? rf : zorva::insn_get_length(&step);
  if (rs != r && !(r == zorva::INSN_INVALID && rs == 0)) __builtin_trap();
  if (r == 0 && (step.length != whole.length || step.attr != whole.attr || step.opnd_bytes != whole.opnd_bytes))
    __builtin_trap();
  (void)zorva::insn_has_rep_prefix(&step);
  (void)zorva::insn_rip_relative(&step);
  return 0;
}
