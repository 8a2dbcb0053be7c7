// The instruction decoder: each getter decodes its field once, after the fields before it.
#include "kernel/boot/insn.h"

namespace zorva {

namespace {

// Byte n past next_byte, when it lies inside the buffer.
bool peek(const insn *in, unsigned n, uint8_t *b) {
  if (in->end_kaddr - in->next_byte < static_cast<long>(n) + 1) return false;
  *b = in->next_byte[n];
  return true;
}

// Takes size little-endian bytes (1, 2 or 4) into field, sign-extending to 32 bits.
bool take(insn *in, insn_field *field, unsigned size) {
  if (in->end_kaddr - in->next_byte < static_cast<long>(size)) return false;
  const uint8_t *p = in->next_byte;
  uint32_t v = 0;
  for (unsigned i = 0; i < size; i++) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  if (size == 1) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
  if (size == 2) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
  field->value = v;
  field->nbytes = static_cast<uint8_t>(size);
  in->next_byte += size;
  return true;
}

bool has_vex(const insn *in) { return in->vex_prefix.nbytes != 0; }

// The prefix id that selects table variants: VEX/EVEX/XOP pp, else the last legacy prefix.
int last_prefix_id(const insn *in) {
  if (has_vex(in)) return in->vex_prefix.bytes[2] & 3;
  return inat_get_last_prefix_id(in->prefixes.bytes[3]);
}

constexpr uint8_t kEmulatePrefixes[2][5] = {{0x0f, 0x0b, 'x', 'e', 'n'}, {0x0f, 0x0b, 'k', 'v', 'm'}};

void skip_emulate_prefix(insn *in) {
  if (in->end_kaddr - in->next_byte < 5) return;
  for (const auto &p : kEmulatePrefixes) {
    bool same = true;
    for (unsigned i = 0; i < 5; i++) same = same && in->next_byte[i] == p[i];
    if (same) {
      in->emulate_prefix_size = 5;
      in->next_byte += 5;
      return;
    }
  }
}

// VEX, EVEX or XOP bytes; W in 64-bit mode widens the operand size.
int take_vex(insn *in, uint8_t b, uint8_t b2, unsigned count) {
  uint8_t b3 = 0, b4 = 0;
  if (count >= 3 && !peek(in, 2, &b3)) return INSN_NO_DATA;
  if (count == 4 && !peek(in, 3, &b4)) return INSN_NO_DATA;
  insn_field &v = in->vex_prefix;
  v.bytes[0] = b;
  v.bytes[1] = b2;
  // Two-byte VEX: its payload also goes into the third byte with W clear, so that vvvv,
  // L and pp sit where the three-byte form has them.
  v.bytes[2] = count == 2 ? static_cast<uint8_t>(b2 & 0x7f) : b3;
  v.bytes[3] = b4;
  v.nbytes = static_cast<uint8_t>(count);
  in->next_byte += count;
  if (in->x86_64 && count >= 3 && (b3 & 0x80)) in->opnd_bytes = 8;
  return 0;
}

}  // namespace

void insn_init(insn *in, const void *buf, int buf_len, int x86_64) {
  uint8_t *raw = reinterpret_cast<uint8_t *>(in);
  for (unsigned i = 0; i < sizeof(insn); i++) raw[i] = 0;
  if (buf_len < 0) buf_len = 0;
  if (buf_len > INSN_MAX_LENGTH) buf_len = INSN_MAX_LENGTH;
  in->kaddr = static_cast<const uint8_t *>(buf);
  in->end_kaddr = in->kaddr + buf_len;
  in->next_byte = in->kaddr;
  in->x86_64 = x86_64 ? 1 : 0;
  in->opnd_bytes = 4;
  in->addr_bytes = x86_64 ? 8 : 4;
}

int insn_decode_prefixes(insn *in) {
  insn_field &p = in->prefixes;
  if (p.got) return 0;
  skip_emulate_prefix(in);

  unsigned nb = 0;
  uint8_t last = 0;
  uint8_t b;
  if (!peek(in, 0, &b)) return INSN_NO_DATA;
  insn_attr_t attr = inat_get_opcode_attribute(b);
  while (inat_is_legacy_prefix(attr)) {
    bool seen = false;
    for (unsigned i = 0; i < nb; i++) seen = seen || p.bytes[i] == b;
    if (!seen) {
      if (nb == 4) break;  // a fifth distinct prefix is left to the opcode
      p.bytes[nb++] = b;
      if (inat_is_address_size_prefix(attr)) {
        if (in->x86_64)
          in->addr_bytes ^= 12;  // 8 <-> 4
        else
          in->addr_bytes ^= 6;  // 4 <-> 2
      } else if (inat_is_operand_size_prefix(attr)) {
        in->opnd_bytes ^= 6;  // 4 <-> 2
      }
    }
    p.nbytes++;
    in->next_byte++;
    last = b;
    if (!peek(in, 0, &b)) return INSN_NO_DATA;
    attr = inat_get_opcode_attribute(b);
  }

  // bytes[3] holds the last prefix: the prefix it displaces takes the last one's slot.
  if (last && p.bytes[3] != last) {
    if (p.bytes[3]) {
      for (unsigned i = 0; i < nb; i++)
        if (p.bytes[i] == last) p.bytes[i] = p.bytes[3];
    }
    p.bytes[3] = last;
  }

  bool rex2 = false;
  if (in->x86_64) {
    if (inat_is_rex_prefix(attr)) {
      in->rex_prefix.bytes[0] = b;
      in->rex_prefix.nbytes = 1;
      in->next_byte++;
      if (b & 0x08) in->opnd_bytes = 8;
    } else if (inat_is_rex2_prefix(attr)) {
      uint8_t payload;
      if (!peek(in, 1, &payload)) return INSN_NO_DATA;
      in->rex_prefix.bytes[0] = b;
      in->rex_prefix.bytes[1] = payload;
      in->rex_prefix.nbytes = 2;
      in->next_byte += 2;
      if (payload & 0x08) in->opnd_bytes = 8;
      rex2 = true;
    }
  }
  in->rex_prefix.got = 1;

  if (!rex2) {
    if (!peek(in, 0, &b)) return INSN_NO_DATA;
    attr = inat_get_opcode_attribute(b);
    if (inat_is_vex_prefix(attr)) {
      uint8_t b2;
      if (!peek(in, 1, &b2)) return INSN_NO_DATA;
      // Outside 64-bit mode C4, C5 and 62 are LES, LDS and BOUND unless mod is 11.
      if (in->x86_64 || (b2 & 0xc0) == 0xc0) {
        unsigned count = inat_is_evex_prefix(attr) ? 4 : inat_is_vex3_prefix(attr) ? 3 : 2;
        int r = take_vex(in, b, b2, count);
        if (r) return r;
      }
    } else if (inat_is_xop_prefix(attr)) {
      uint8_t b2;
      if (!peek(in, 1, &b2)) return INSN_NO_DATA;
      // 8F with ModRM reg 0 is POP; outside 64-bit mode XOP also needs mod 11.
      if (((b2 >> 3) & 7) != 0 && (in->x86_64 || (b2 & 0xc0) == 0xc0)) {
        int r = take_vex(in, b, b2, 3);
        if (r) return r;
      }
    }
  }
  in->vex_prefix.got = 1;
  p.got = 1;
  return 0;
}

int insn_get_prefixes(insn *in) { return insn_decode_prefixes(in); }

int insn_decode_opcode(insn *in) {
  insn_field &o = in->opcode;
  if (o.got) return 0;
  uint8_t op;
  if (!peek(in, 0, &op)) return INSN_NO_DATA;
  o.bytes[0] = op;
  o.nbytes = 1;
  in->next_byte++;

  if (has_vex(in)) {
    const insn_field &v = in->vex_prefix;
    if (inat_is_xop_prefix(inat_get_opcode_attribute(v.bytes[0]))) {
      unsigned map = v.bytes[1] & 0x1f;
      in->attr = v.nbytes == 3 ? inat_get_xop_attribute(op, map) : 0;
      if (!inat_accept_vex(in->attr)) {
        in->attr = 0;
        return INSN_INVALID;
      }
    } else {
      unsigned map = v.nbytes == 2 ? 1 : v.nbytes == 3 ? (v.bytes[1] & 0x1fu) : (v.bytes[1] & 0x07u);
      unsigned pp = v.bytes[2] & 3;
      in->attr = inat_get_avx_attribute(op, map, pp);
      if (inat_evex_scalable(in->attr) && insn_vex_w_bit(*in) == 0 && pp == 1) in->opnd_bytes = 2;
      if ((inat_must_evex(in->attr) && !insn_is_evex(*in)) ||
          (!inat_accept_vex(in->attr) && !inat_group_id(in->attr))) {
        in->attr = 0;
        return INSN_INVALID;
      }
    }
    o.got = 1;
    return 0;
  }

  if (in->rex_prefix.nbytes == 2) {
    // REX2's M0 bit picks map 1 (0F) over the one-byte map.
    if (in->rex_prefix.bytes[1] & 0x80)
      in->attr = inat_get_escape_attribute(op, last_prefix_id(in), 1u << INAT_ESC_OFFS);
    else
      in->attr = inat_get_opcode_attribute(op);
    o.got = 1;
    return 0;
  }

  in->attr = inat_get_opcode_attribute(op);
  if (in->x86_64 && inat_is_invalid64(in->attr)) {
    in->attr = INAT_INV64;
    o.got = 1;
    return 0;
  }
  while (inat_escape_id(in->attr)) {
    if (!peek(in, 0, &op)) return INSN_NO_DATA;
    o.bytes[o.nbytes++] = op;
    in->next_byte++;
    in->attr = inat_get_escape_attribute(op, last_prefix_id(in), in->attr);
  }
  if (inat_must_vex(in->attr)) {
    in->attr = 0;
    return INSN_INVALID;
  }
  o.got = 1;
  return 0;
}

int insn_get_opcode(insn *in) {
  if (in->opcode.got) return 0;
  int r = insn_get_prefixes(in);
  return r ? r : insn_decode_opcode(in);
}

int insn_get_modrm(insn *in) {
  insn_field &m = in->modrm;
  if (m.got) return 0;
  int r = insn_get_opcode(in);
  if (r) return r;
  if (inat_has_modrm(in->attr)) {
    uint8_t b;
    if (!peek(in, 0, &b)) return INSN_NO_DATA;
    m.bytes[0] = b;
    m.nbytes = 1;
    in->next_byte++;
    if (inat_group_id(in->attr)) {
      in->attr = inat_get_group_attribute(b, last_prefix_id(in), in->attr);
      if (has_vex(in) && !inat_accept_vex(in->attr)) {
        in->attr = 0;
        return INSN_INVALID;
      }
    }
  }
  if (in->x86_64 && inat_is_force64(in->attr)) in->opnd_bytes = 8;
  m.got = 1;
  return 0;
}

int insn_get_sib(insn *in) {
  insn_field &s = in->sib;
  if (s.got) return 0;
  int r = insn_get_modrm(in);
  if (r) return r;
  if (in->modrm.nbytes && in->addr_bytes != 2 && insn_modrm_mod(*in) != 3 && insn_modrm_rm(*in) == 4) {
    uint8_t b;
    if (!peek(in, 0, &b)) return INSN_NO_DATA;
    s.bytes[0] = b;
    s.nbytes = 1;
    in->next_byte++;
  }
  s.got = 1;
  return 0;
}

int insn_get_displacement(insn *in) {
  insn_field &d = in->displacement;
  if (d.got) return 0;
  int r = insn_get_sib(in);
  if (r) return r;
  if (in->modrm.nbytes) {
    unsigned mod = insn_modrm_mod(*in), rm = insn_modrm_rm(*in);
    unsigned size = 0;
    if (mod == 1)
      size = 1;
    else if (mod == 2)
      size = in->addr_bytes == 2 ? 2 : 4;
    else if (mod == 0 && in->addr_bytes == 2)
      size = rm == 6 ? 2 : 0;
    else if (mod == 0)
      size = (rm == 5 || (in->sib.nbytes && insn_sib_base(*in) == 5)) ? 4 : 0;
    if (size && !take(in, &d, size)) return INSN_NO_DATA;
  }
  d.got = 1;
  return 0;
}

int insn_read_immediate(insn *in) {
  insn_field &i1 = in->immediate, &i2 = in->immediate2;
  if (i1.got) return 0;
  bool ok = true;
  if (inat_has_moffset(in->attr)) {
    switch (in->addr_bytes) {
      case 2: ok = take(in, &i1, 2); break;
      case 4: ok = take(in, &i1, 4); break;
      case 8: ok = take(in, &i1, 4) && take(in, &i2, 4); break;
      default: ok = false;
    }
    if (!ok) return INSN_NO_DATA;
    i1.got = i2.got = 1;
    return 0;
  }
  switch (inat_immediate_size(in->attr)) {
    case 0: break;
    case INAT_IMM_BYTE: ok = take(in, &i1, 1); break;
    case INAT_IMM_WORD: ok = take(in, &i1, 2); break;
    case INAT_IMM_DWORD: ok = take(in, &i1, 4); break;
    case INAT_IMM_QWORD: ok = take(in, &i1, 4) && take(in, &i2, 4); break;
    case INAT_IMM_PTR:
      // Offset by operand size, then the selector; there is no far pointer with 64-bit offset.
      ok = (in->opnd_bytes == 2 || in->opnd_bytes == 4) && take(in, &i1, in->opnd_bytes) && take(in, &i2, 2);
      break;
    case INAT_IMM_VWORD32: ok = take(in, &i1, in->opnd_bytes == 2 ? 2 : 4); break;
    case INAT_IMM_VWORD:
      if (in->opnd_bytes == 8)
        ok = take(in, &i1, 4) && take(in, &i2, 4);
      else
        ok = take(in, &i1, in->opnd_bytes == 2 ? 2 : 4);
      break;
    default: ok = false;
  }
  if (ok && inat_has_second_immediate(in->attr)) ok = take(in, &i2, 1);
  if (!ok) return INSN_NO_DATA;
  i1.got = i2.got = 1;
  return 0;
}

int insn_get_immediate(insn *in) {
  if (in->immediate.got) return 0;
  int r = insn_get_displacement(in);
  return r ? r : insn_read_immediate(in);
}

int insn_get_length(insn *in) {
  if (in->length) return 0;
  int r = insn_get_immediate(in);
  if (r) return r;
  in->length = static_cast<uint8_t>(in->next_byte - in->kaddr);
  return 0;
}

int insn_decode(insn *in, const void *buf, int buf_len, insn_mode mode) {
  insn_init(in, buf, buf_len, mode == INSN_MODE_KERN || mode == INSN_MODE_64);
  int r = insn_get_length(in);
  if (r) return r;
  bool complete = in->opcode.got && in->modrm.got && in->sib.got && in->displacement.got && in->immediate.got;
  return complete ? 0 : INSN_INVALID;
}

bool insn_has_rep_prefix(insn *in) {
  if (!in->prefixes.got && insn_get_prefixes(in)) return false;
  for (uint8_t b : in->prefixes.bytes)
    if (b == 0xf2 || b == 0xf3) return true;
  return false;
}

bool insn_rip_relative(insn *in) {
  if (!in->x86_64) return false;
  if (!in->modrm.got && insn_get_modrm(in)) return false;
  return in->modrm.nbytes && (in->modrm.bytes[0] & 0xc7) == 0x05;
}

}  // namespace zorva
