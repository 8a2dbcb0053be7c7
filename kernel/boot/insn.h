// x86 instruction decoder for the #VC handler: splits one instruction of at most 15 bytes
// (32-bit or 64-bit mode) into its fields and looks up its attribute word in tables made
// from our opcode map (insn-opcode-map.txt, turned into insn-tables.cpp by the build).
//
// Each field is decoded once: a getter first runs the getters of the fields before it and
// does nothing when its field is already got. Getters return 0, INSN_NO_DATA (the
// instruction runs past the buffer) or INSN_INVALID. Never reads past end_kaddr.
#pragma once

#include <cstdint>

namespace zorva {

inline constexpr int INSN_NO_DATA = -61;
inline constexpr int INSN_INVALID = -22;
inline constexpr int INSN_MAX_LENGTH = 15;

using insn_attr_t = uint32_t;

struct insn_field {
  union {
    uint32_t value;  // sign-extended for displacements and one-byte immediates
    uint8_t bytes[4];
  };
  uint8_t got;     // decoded
  uint8_t nbytes;  // bytes taken (prefixes: every prefix byte, repeats included)
};

struct insn {
  insn_field prefixes;    // up to 4 distinct legacy prefixes; bytes[3] holds the last one
  insn_field rex_prefix;  // REX (1 byte) or REX2 (D5 and its payload)
  insn_field vex_prefix;  // VEX, EVEX or XOP (2, 3 or 4 bytes)
  insn_field opcode;      // 1 to 3 opcode bytes
  insn_field modrm;
  insn_field sib;
  insn_field displacement;
  union {
    insn_field immediate;
    insn_field moffset1;
    insn_field immediate1;
  };
  union {
    insn_field immediate2;
    insn_field moffset2;
  };
  int emulate_prefix_size;  // 5 after a "xen"/"kvm" emulate prefix, else 0
  insn_attr_t attr;
  uint8_t opnd_bytes;
  uint8_t addr_bytes;
  uint8_t length;  // 0 until known
  uint8_t x86_64;
  const uint8_t *kaddr;
  const uint8_t *end_kaddr;  // kaddr + min(buffer length, 15)
  const uint8_t *next_byte;
};

enum insn_mode {
  INSN_MODE_32 = 0,
  INSN_MODE_64 = 1,
  INSN_MODE_KERN = 2,  // the mode the image runs in: 64-bit
};

// Attribute word.
inline constexpr insn_attr_t INAT_PFX_MASK = 0x1f;
inline constexpr insn_attr_t INAT_PFX_OPNDSZ = 1;   // 66
inline constexpr insn_attr_t INAT_PFX_REPE = 2;     // F3
inline constexpr insn_attr_t INAT_PFX_REPNE = 3;    // F2
inline constexpr insn_attr_t INAT_PFX_LOCK = 4;     // F0
inline constexpr insn_attr_t INAT_PFX_CS = 5;       // 2E
inline constexpr insn_attr_t INAT_PFX_DS = 6;       // 3E
inline constexpr insn_attr_t INAT_PFX_ES = 7;       // 26
inline constexpr insn_attr_t INAT_PFX_FS = 8;       // 64
inline constexpr insn_attr_t INAT_PFX_GS = 9;       // 65
inline constexpr insn_attr_t INAT_PFX_SS = 10;      // 36
inline constexpr insn_attr_t INAT_PFX_ADDRSZ = 11;  // 67
inline constexpr insn_attr_t INAT_PFX_REX = 12;     // 40 to 4F
inline constexpr insn_attr_t INAT_PFX_VEX2 = 13;    // C5
inline constexpr insn_attr_t INAT_PFX_VEX3 = 14;    // C4
inline constexpr insn_attr_t INAT_PFX_EVEX = 15;    // 62
inline constexpr insn_attr_t INAT_PFX_REX2 = 16;    // D5
inline constexpr insn_attr_t INAT_PFX_XOP = 17;     // 8F
inline constexpr insn_attr_t INAT_LSTPFX_MAX = 3;
inline constexpr insn_attr_t INAT_LGCPFX_MAX = 11;

inline constexpr unsigned INAT_ESC_OFFS = 5;
inline constexpr insn_attr_t INAT_ESC_MASK = 0x3u << INAT_ESC_OFFS;  // 1 = 0F, 2 = 0F 38, 3 = 0F 3A
inline constexpr unsigned INAT_ESC_MAX = 3;
inline constexpr unsigned INAT_GRP_OFFS = 7;
inline constexpr insn_attr_t INAT_GRP_MASK = 0x1fu << INAT_GRP_OFFS;
inline constexpr unsigned INAT_GRP_MAX = 31;
inline constexpr unsigned INAT_IMM_OFFS = 12;
inline constexpr insn_attr_t INAT_IMM_MASK = 0x7u << INAT_IMM_OFFS;
inline constexpr insn_attr_t INAT_IMM_BYTE = 1;
inline constexpr insn_attr_t INAT_IMM_WORD = 2;
inline constexpr insn_attr_t INAT_IMM_DWORD = 3;
inline constexpr insn_attr_t INAT_IMM_QWORD = 4;
inline constexpr insn_attr_t INAT_IMM_PTR = 5;
inline constexpr insn_attr_t INAT_IMM_VWORD32 = 6;  // word or dword by operand size
inline constexpr insn_attr_t INAT_IMM_VWORD = 7;    // word, dword or qword by operand size
inline constexpr insn_attr_t INAT_MODRM = 1u << 15;
inline constexpr insn_attr_t INAT_FORCE64 = 1u << 16;
inline constexpr insn_attr_t INAT_SCNDIMM = 1u << 17;
inline constexpr insn_attr_t INAT_MOFFSET = 1u << 18;
inline constexpr insn_attr_t INAT_VARIANT = 1u << 19;
inline constexpr insn_attr_t INAT_VEXOK = 1u << 20;
inline constexpr insn_attr_t INAT_VEXONLY = 1u << 21;
inline constexpr insn_attr_t INAT_EVEXONLY = 1u << 22;
inline constexpr insn_attr_t INAT_EVEX_SCALABLE = 1u << 25;
inline constexpr insn_attr_t INAT_INV64 = 1u << 26;

// Table-pointer arrays, filled by insn_tables_init (static data holds no addresses).
inline constexpr unsigned INAT_AVX_MAPS = 32;
inline constexpr unsigned INAT_XOP_MAP_FIRST = 8;
extern const insn_attr_t *inat_escape_tables[INAT_ESC_MAX + 1][INAT_LSTPFX_MAX + 1];
extern const insn_attr_t *inat_group_tables[INAT_GRP_MAX + 1][INAT_LSTPFX_MAX + 1];
extern const insn_attr_t *inat_avx_tables[INAT_AVX_MAPS][INAT_LSTPFX_MAX + 1];
extern const insn_attr_t *inat_xop_tables[INAT_AVX_MAPS - INAT_XOP_MAP_FIRST];

// Points the arrays at the tables where the image runs. Before the first decode.
void insn_tables_init();

insn_attr_t inat_get_opcode_attribute(uint8_t opcode);
int inat_get_last_prefix_id(uint8_t prefix);  // 1 to 3, else 0
insn_attr_t inat_get_escape_attribute(uint8_t opcode, int last_prefix_id, insn_attr_t escape_attr);
insn_attr_t inat_get_group_attribute(uint8_t modrm, int last_prefix_id, insn_attr_t group_attr);
insn_attr_t inat_get_avx_attribute(uint8_t opcode, unsigned map, unsigned pp);
insn_attr_t inat_get_xop_attribute(uint8_t opcode, unsigned map);

// Attribute predicates.
constexpr unsigned inat_prefix_id(insn_attr_t a) { return a & INAT_PFX_MASK; }
constexpr bool inat_is_legacy_prefix(insn_attr_t a) { return inat_prefix_id(a) >= 1 && inat_prefix_id(a) <= INAT_LGCPFX_MAX; }
constexpr bool inat_is_address_size_prefix(insn_attr_t a) { return inat_prefix_id(a) == INAT_PFX_ADDRSZ; }
constexpr bool inat_is_operand_size_prefix(insn_attr_t a) { return inat_prefix_id(a) == INAT_PFX_OPNDSZ; }
constexpr bool inat_is_rex_prefix(insn_attr_t a) { return inat_prefix_id(a) == INAT_PFX_REX; }
constexpr bool inat_is_rex2_prefix(insn_attr_t a) { return inat_prefix_id(a) == INAT_PFX_REX2; }
constexpr bool inat_is_vex_prefix(insn_attr_t a) {
  return inat_prefix_id(a) == INAT_PFX_VEX2 || inat_prefix_id(a) == INAT_PFX_VEX3 || inat_prefix_id(a) == INAT_PFX_EVEX;
}
constexpr bool inat_is_evex_prefix(insn_attr_t a) { return inat_prefix_id(a) == INAT_PFX_EVEX; }
constexpr bool inat_is_vex3_prefix(insn_attr_t a) { return inat_prefix_id(a) == INAT_PFX_VEX3; }
constexpr bool inat_is_xop_prefix(insn_attr_t a) { return inat_prefix_id(a) == INAT_PFX_XOP; }
constexpr unsigned inat_escape_id(insn_attr_t a) { return (a & INAT_ESC_MASK) >> INAT_ESC_OFFS; }
constexpr unsigned inat_group_id(insn_attr_t a) { return (a & INAT_GRP_MASK) >> INAT_GRP_OFFS; }
constexpr insn_attr_t inat_group_common_attribute(insn_attr_t a) { return a & ~INAT_GRP_MASK; }
constexpr unsigned inat_immediate_size(insn_attr_t a) { return (a & INAT_IMM_MASK) >> INAT_IMM_OFFS; }
constexpr bool inat_has_modrm(insn_attr_t a) { return (a & INAT_MODRM) != 0; }
constexpr bool inat_is_force64(insn_attr_t a) { return (a & INAT_FORCE64) != 0; }
constexpr bool inat_has_second_immediate(insn_attr_t a) { return (a & INAT_SCNDIMM) != 0; }
constexpr bool inat_has_moffset(insn_attr_t a) { return (a & INAT_MOFFSET) != 0; }
constexpr bool inat_has_variant(insn_attr_t a) { return (a & INAT_VARIANT) != 0; }
constexpr bool inat_accept_vex(insn_attr_t a) { return (a & INAT_VEXOK) != 0; }
constexpr bool inat_must_vex(insn_attr_t a) { return (a & (INAT_VEXONLY | INAT_EVEXONLY)) != 0; }
constexpr bool inat_must_evex(insn_attr_t a) { return (a & INAT_EVEXONLY) != 0; }
constexpr bool inat_evex_scalable(insn_attr_t a) { return (a & INAT_EVEX_SCALABLE) != 0; }
constexpr bool inat_is_invalid64(insn_attr_t a) { return (a & INAT_INV64) != 0; }

// Zeroes the record and points it at buf (length capped at 15); x86_64 selects 64-bit mode.
void insn_init(insn *in, const void *buf, int buf_len, int x86_64);

int insn_get_prefixes(insn *in);
int insn_get_opcode(insn *in);
int insn_get_modrm(insn *in);
int insn_get_sib(insn *in);
int insn_get_displacement(insn *in);
int insn_get_immediate(insn *in);
int insn_get_length(insn *in);  // everything, then length = next_byte - kaddr

// The bodies of the getters, run once the earlier fields are present.
int insn_decode_prefixes(insn *in);
int insn_decode_opcode(insn *in);
int insn_read_immediate(insn *in);

// Initialises for mode and decodes the whole instruction: 0, INSN_NO_DATA or INSN_INVALID
// (also when any of opcode, ModRM, SIB, displacement and immediate is left not got).
int insn_decode(insn *in, const void *buf, int buf_len, insn_mode mode);

// An F2 or F3 among the legacy prefixes (decodes the prefixes first when needed).
bool insn_has_rep_prefix(insn *in);
// 64-bit mode and ModRM mod 0, r/m 5.
bool insn_rip_relative(insn *in);

// Field readers of a decoded record.
constexpr bool insn_is_evex(const insn &in) { return in.vex_prefix.nbytes == 4; }
constexpr unsigned insn_vex_w_bit(const insn &in) { return in.vex_prefix.nbytes < 3 ? 0 : (in.vex_prefix.bytes[2] >> 7) & 1; }
constexpr unsigned insn_rex_w_bit(const insn &in) {
  return in.rex_prefix.nbytes == 2 ? (in.rex_prefix.bytes[1] >> 3) & 1 : (in.rex_prefix.bytes[0] >> 3) & 1;
}
constexpr unsigned insn_modrm_mod(const insn &in) { return (in.modrm.bytes[0] >> 6) & 3; }
constexpr unsigned insn_modrm_reg(const insn &in) { return (in.modrm.bytes[0] >> 3) & 7; }
constexpr unsigned insn_modrm_rm(const insn &in) { return in.modrm.bytes[0] & 7; }
constexpr unsigned insn_sib_scale(const insn &in) { return (in.sib.bytes[0] >> 6) & 3; }
constexpr unsigned insn_sib_index(const insn &in) { return (in.sib.bytes[0] >> 3) & 7; }
constexpr unsigned insn_sib_base(const insn &in) { return in.sib.bytes[0] & 7; }

}  // namespace zorva
