// The instruction decoder on hand-picked encodings: the fields the #VC handler reads, the
// prefix bookkeeping, and the cases where the mode or the buffer end decides.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/boot/insn.h"

namespace zorva {
namespace {

class Insn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { insn_tables_init(); }
};

struct DecodeCase {
  const char *name;
  std::vector<uint8_t> bytes;
  insn_mode mode;
  int result;
  int length;  // checked when result is 0
  int opnd_bytes;
  int addr_bytes;
};

TEST_F(Insn, LengthsAndSizes) {
  const DecodeCase cases[] = {
      {"CPUID", {0x0f, 0xa2}, INSN_MODE_64, 0, 2, 4, 8},
      {"OUT DX,AL", {0xee}, INSN_MODE_64, 0, 1, 4, 8},
      {"IN AX,DX", {0x66, 0xed}, INSN_MODE_64, 0, 2, 2, 8},
      {"IN EAX,imm8 with 67", {0x67, 0xe5, 0x12}, INSN_MODE_64, 0, 3, 4, 4},
      {"67 in 32-bit mode", {0x67, 0xe5, 0x12}, INSN_MODE_32, 0, 3, 4, 2},
      {"REX.W IN", {0x48, 0xed}, INSN_MODE_64, 0, 2, 8, 8},
      {"repeated 66", {0x66, 0x66, 0x66, 0x66, 0x66, 0x90}, INSN_MODE_64, 0, 6, 2, 8},
      {"RDTSCP", {0x0f, 0x01, 0xf9}, INSN_MODE_64, 0, 3, 4, 8},
      {"RDTSC", {0x0f, 0x31}, INSN_MODE_KERN, 0, 2, 4, 8},
      {"PUSH ES in 64-bit mode", {0x06}, INSN_MODE_64, 0, 1, 4, 8},
      {"PUSH ES in 32-bit mode", {0x06}, INSN_MODE_32, 0, 1, 4, 4},
      {"C5 as LDS in 32-bit mode", {0xc5, 0x05, 0x00, 0x10, 0x00, 0x00}, INSN_MODE_32, 0, 6, 4, 4},
      {"C5 as VEX in 32-bit mode", {0xc5, 0xf8, 0x77}, INSN_MODE_32, 0, 3, 4, 4},
      {"40 is INC outside 64-bit mode", {0x40, 0x90}, INSN_MODE_32, 0, 1, 4, 4},
      {"REX then NOP", {0x40, 0x90}, INSN_MODE_64, 0, 2, 4, 8},
      {"0F 01 cut off", {0x0f, 0x01}, INSN_MODE_64, INSN_NO_DATA, 0, 0, 0},
      {"empty buffer", {}, INSN_MODE_64, INSN_NO_DATA, 0, 0, 0},
      {"prefixes only", {0x66, 0xf3}, INSN_MODE_64, INSN_NO_DATA, 0, 0, 0},
      {"disp32 cut off", {0x8b, 0x05, 0x00, 0x00, 0x00}, INSN_MODE_64, INSN_NO_DATA, 0, 0, 0},
      {"RIP-relative MOV", {0x8b, 0x05, 0x00, 0x00, 0x00, 0x00}, INSN_MODE_64, 0, 6, 4, 8},
      {"SIB with base 5, mod 0", {0x8b, 0x04, 0x25, 1, 2, 3, 4}, INSN_MODE_64, 0, 7, 4, 8},
      {"16-bit addressing disp16", {0x67, 0x8b, 0x06, 0x34, 0x12}, INSN_MODE_32, 0, 5, 4, 2},
      {"16-bit addressing has no SIB", {0x67, 0x8b, 0x04}, INSN_MODE_32, 0, 3, 4, 2},
      {"MOV r64, imm64", {0x48, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8}, INSN_MODE_64, 0, 10, 8, 8},
      {"MOV r16, imm16", {0x66, 0xb8, 1, 2}, INSN_MODE_64, 0, 4, 2, 8},
      {"MOV AL, moffs64", {0xa0, 1, 2, 3, 4, 5, 6, 7, 8}, INSN_MODE_64, 0, 9, 4, 8},
      {"MOV AL, moffs32 with 67", {0x67, 0xa0, 1, 2, 3, 4}, INSN_MODE_64, 0, 6, 4, 4},
      {"MOV AL, moffs16", {0x67, 0xa0, 1, 2}, INSN_MODE_32, 0, 4, 4, 2},
      {"ENTER", {0xc8, 0x10, 0x00, 0x01}, INSN_MODE_64, 0, 4, 4, 8},
      {"far JMP in 32-bit mode", {0xea, 1, 2, 3, 4, 5, 6}, INSN_MODE_32, 0, 7, 4, 4},
      {"16-bit far JMP", {0x66, 0xea, 1, 2, 3, 4}, INSN_MODE_32, 0, 6, 2, 4},
      {"TEST r/m8, imm8 (group)", {0xf6, 0x00, 0x12}, INSN_MODE_64, 0, 3, 4, 8},
      {"NOT r/m8 has no immediate", {0xf6, 0x10}, INSN_MODE_64, 0, 2, 4, 8},
      {"TEST r/m16, imm16", {0x66, 0xf7, 0xc0, 1, 2}, INSN_MODE_64, 0, 5, 2, 8},
      {"CALL rel16 with 66", {0x66, 0xe8, 1, 2}, INSN_MODE_64, 0, 4, 2, 8},
      {"CALL rel32", {0xe8, 1, 2, 3, 4}, INSN_MODE_64, 0, 5, 4, 8},
      {"RET is 64-bit even with 66", {0x66, 0xc3}, INSN_MODE_64, 0, 2, 8, 8},
      {"CALL through FF /2", {0xff, 0xd0}, INSN_MODE_64, 0, 2, 8, 8},
      {"XBEGIN", {0xc7, 0xf8, 1, 2, 3, 4}, INSN_MODE_64, 0, 6, 4, 8},
      {"PSHUFD (0F 70 with 66)", {0x66, 0x0f, 0x70, 0xc1, 0x1b}, INSN_MODE_64, 0, 5, 2, 8},
      {"PALIGNR 0F 3A", {0x66, 0x0f, 0x3a, 0x0f, 0xc1, 0x08}, INSN_MODE_64, 0, 6, 2, 8},
      {"VEX3 W1 sets operand size", {0xc4, 0xe2, 0xf9, 0x90, 0x04, 0x48}, INSN_MODE_64, 0, 6, 8, 8},
      {"EVEX VADDPS zmm", {0x62, 0xf1, 0x7c, 0x48, 0x58, 0xc1}, INSN_MODE_64, 0, 6, 4, 8},
      {"EVEX with disp8", {0x62, 0xf1, 0x7c, 0x48, 0x58, 0x40, 0x01}, INSN_MODE_64, 0, 7, 4, 8},
      {"VEX-only opcode without VEX", {0x66, 0x0f, 0x38, 0x18, 0xc1}, INSN_MODE_64, INSN_INVALID, 0, 0, 0},
      {"EVEX-only opcode under VEX", {0xc4, 0xe2, 0x79, 0x1f, 0xc1}, INSN_MODE_64, INSN_INVALID, 0, 0, 0},
      {"VEX with a legacy-only opcode", {0xc5, 0xf8, 0x05}, INSN_MODE_64, INSN_INVALID, 0, 0, 0},
      {"VEX group entry (VPSRLW imm)", {0xc5, 0xf9, 0x71, 0xd0, 0x04}, INSN_MODE_64, 0, 5, 4, 8},
      {"VEX group entry refused", {0xc5, 0xf9, 0x71, 0xc0, 0x04}, INSN_MODE_64, INSN_INVALID, 0, 0, 0},
      {"XOP VPROTB imm", {0x8f, 0xe8, 0x78, 0xc0, 0xc1, 0x05}, INSN_MODE_64, 0, 6, 4, 8},
      {"XOP BEXTR imm32", {0x8f, 0xea, 0x78, 0x10, 0xc1, 1, 2, 3, 4}, INSN_MODE_64, 0, 9, 4, 8},
      {"XOP with an unused opcode", {0x8f, 0xe8, 0x78, 0x00, 0xc1}, INSN_MODE_64, INSN_INVALID, 0, 0, 0},
      {"8F with reg 0 is POP", {0x8f, 0xc0}, INSN_MODE_64, 0, 2, 4, 8},
      {"REX2 map 0", {0xd5, 0x10, 0x89, 0xc8}, INSN_MODE_64, 0, 4, 4, 8},
      {"REX2.W map 1 (IMUL)", {0xd5, 0x98, 0xaf, 0xc1}, INSN_MODE_64, 0, 4, 8, 8},
      {"D5 is AAD in 32-bit mode", {0xd5, 0x0a}, INSN_MODE_32, 0, 2, 4, 4},
      {"EVEX map 4 with 66 is 16-bit", {0x62, 0xf4, 0x7d, 0x18, 0x01, 0xc1}, INSN_MODE_64, 0, 6, 2, 8},
      {"emulate prefix", {0x0f, 0x0b, 'k', 'v', 'm', 0x0f, 0xa2}, INSN_MODE_64, 0, 7, 4, 8},
      {"UD2 then text is not an emulate prefix", {0x0f, 0x0b, 'k', 'v', 'x'}, INSN_MODE_64, 0, 2, 4, 8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    insn in;
    int r = insn_decode(&in, c.bytes.data(), static_cast<int>(c.bytes.size()), c.mode);
    ASSERT_EQ(r, c.result);
    if (r) {
      if (r == INSN_INVALID) EXPECT_EQ(in.attr, 0u);
      continue;
    }
    EXPECT_EQ(in.length, c.length);
    EXPECT_EQ(in.opnd_bytes, c.opnd_bytes);
    EXPECT_EQ(in.addr_bytes, c.addr_bytes);
  }
}

TEST_F(Insn, FieldsTheVcHandlerReads) {
  insn in;
  const uint8_t in_imm[] = {0x67, 0xe5, 0x12};
  ASSERT_EQ(insn_decode(&in, in_imm, 3, INSN_MODE_64), 0);
  EXPECT_EQ(in.opcode.bytes[0], 0xe5);
  EXPECT_EQ(in.immediate.value, 0x12u);
  EXPECT_EQ(in.immediate.nbytes, 1);

  const uint8_t rdtscp[] = {0x0f, 0x01, 0xf9, 0xcc, 0xcc};
  ASSERT_EQ(insn_decode(&in, rdtscp, sizeof rdtscp, INSN_MODE_64), 0);
  EXPECT_EQ(in.opcode.nbytes, 2);
  EXPECT_EQ(in.opcode.bytes[0], 0x0f);
  EXPECT_EQ(in.opcode.bytes[1], 0x01);
  EXPECT_EQ(in.modrm.nbytes, 1);
  EXPECT_EQ(in.modrm.bytes[0], 0xf9);
  EXPECT_EQ(in.length, 3);

  // An opcode invalid in 64-bit mode keeps only that attribute, and no ModRM.
  const uint8_t push_es[] = {0x06, 0x8b, 0x05};
  ASSERT_EQ(insn_decode(&in, push_es, sizeof push_es, INSN_MODE_64), 0);
  EXPECT_EQ(in.attr, INAT_INV64);
  EXPECT_EQ(in.modrm.nbytes, 0);

  const uint8_t cpuid[] = {0x0f, 0xa2, 0x8b, 0x05};
  ASSERT_EQ(insn_decode(&in, cpuid, sizeof cpuid, INSN_MODE_64), 0);
  EXPECT_EQ(in.modrm.nbytes, 0);
  EXPECT_EQ(in.length, 2);

  // Negative displacements and immediates come sign-extended.
  const uint8_t neg[] = {0x66, 0x81, 0x40, 0xf0, 0x34, 0x82};
  ASSERT_EQ(insn_decode(&in, neg, sizeof neg, INSN_MODE_64), 0);
  EXPECT_EQ(in.displacement.value, 0xfffffff0u);
  EXPECT_EQ(in.immediate.value, 0xffff8234u);
}

TEST_F(Insn, PrefixBookkeeping) {
  insn in;
  const uint8_t rep_outsb[] = {0xf3, 0x6e};
  ASSERT_EQ(insn_decode(&in, rep_outsb, 2, INSN_MODE_64), 0);
  EXPECT_EQ(in.prefixes.bytes[3], 0xf3);
  EXPECT_TRUE(insn_has_rep_prefix(&in));

  const uint8_t nops[] = {0x66, 0x66, 0x66, 0x66, 0x66, 0x90};
  ASSERT_EQ(insn_decode(&in, nops, 6, INSN_MODE_64), 0);
  EXPECT_EQ(in.prefixes.nbytes, 5);
  EXPECT_EQ(in.prefixes.bytes[0], 0x66);
  EXPECT_EQ(in.prefixes.bytes[1], 0);
  EXPECT_FALSE(insn_has_rep_prefix(&in));

  // A fifth distinct prefix is not taken as one: it is the opcode.
  const uint8_t five[] = {0x66, 0x67, 0x2e, 0x3e, 0x26, 0x90};
  ASSERT_EQ(insn_decode(&in, five, 6, INSN_MODE_64), 0);
  EXPECT_EQ(in.prefixes.nbytes, 4);
  EXPECT_EQ(in.opcode.bytes[0], 0x26);
  EXPECT_EQ(in.length, 5);

  // The last prefix moves into bytes[3], the one it displaces takes its slot.
  const uint8_t moved[] = {0xf3, 0x66, 0x2e, 0x3e, 0xf3, 0x6e};
  ASSERT_EQ(insn_decode(&in, moved, 6, INSN_MODE_64), 0);
  EXPECT_EQ(in.prefixes.nbytes, 5);
  EXPECT_EQ(in.prefixes.bytes[0], 0x3e);
  EXPECT_EQ(in.prefixes.bytes[1], 0x66);
  EXPECT_EQ(in.prefixes.bytes[2], 0x2e);
  EXPECT_EQ(in.prefixes.bytes[3], 0xf3);
  EXPECT_TRUE(insn_has_rep_prefix(&in));

  // The last prefix picks the table variant: F2 0F 10 is MOVSD, 66 0F 10 MOVUPD.
  const uint8_t f2_after_66[] = {0x66, 0xf2, 0x0f, 0x10, 0xc1};
  ASSERT_EQ(insn_decode(&in, f2_after_66, 5, INSN_MODE_64), 0);
  EXPECT_EQ(inat_get_last_prefix_id(in.prefixes.bytes[3]), static_cast<int>(INAT_PFX_REPNE));
  EXPECT_EQ(in.length, 5);

  // The getters alone, before a full decode.
  insn_init(&in, rep_outsb, 2, 1);
  EXPECT_TRUE(insn_has_rep_prefix(&in));
  EXPECT_EQ(in.opcode.got, 0);
}

TEST_F(Insn, RipRelative) {
  insn in;
  const uint8_t rip[] = {0x8b, 0x05, 0, 0, 0, 0};
  insn_init(&in, rip, sizeof rip, 1);
  EXPECT_TRUE(insn_rip_relative(&in));
  insn_init(&in, rip, sizeof rip, 0);  // disp32 without a base in 32-bit mode
  EXPECT_FALSE(insn_rip_relative(&in));
  const uint8_t sib[] = {0x8b, 0x04, 0x25, 0, 0, 0, 0};
  insn_init(&in, sib, sizeof sib, 1);
  EXPECT_FALSE(insn_rip_relative(&in));
}

TEST_F(Insn, NeverPastTheBufferNorFifteenBytes) {
  // Every cut of a long instruction fails with no data, never reads the byte after it.
  const uint8_t full[] = {0x67, 0x66, 0x2e, 0x48, 0xc7, 0x84, 0x88, 1, 2, 3, 4, 5, 6, 7, 8};
  insn in;
  ASSERT_EQ(insn_decode(&in, full, sizeof full, INSN_MODE_64), 0);
  EXPECT_EQ(in.length, 15);
  for (size_t n = 0; n < sizeof full; n++) {
    std::vector<uint8_t> cut(full, full + n);  // exact-size heap copy: ASan catches overreads
    SCOPED_TRACE(n);
    EXPECT_EQ(insn_decode(&in, cut.data(), static_cast<int>(n), INSN_MODE_64), INSN_NO_DATA);
  }
  // Sixteen bytes: the decoder looks at no more than fifteen.
  const uint8_t too_long[16] = {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x90};
  EXPECT_EQ(insn_decode(&in, too_long, sizeof too_long, INSN_MODE_64), INSN_NO_DATA);
  EXPECT_EQ(in.end_kaddr - in.kaddr, 15);
}

TEST_F(Insn, TablesInPlace) {
  for (unsigned esc = 1; esc <= 3; esc++) {
    for (unsigned pfx = 0; pfx <= 3; pfx++) {
      EXPECT_NE(inat_escape_tables[esc][pfx], nullptr) << esc << "/" << pfx;
      EXPECT_EQ(inat_avx_tables[esc][pfx], inat_escape_tables[esc][pfx]) << "VEX maps 1 to 3 are the escape tables";
    }
  }
  for (unsigned map = 4; map <= 6; map++)
    for (unsigned pp = 0; pp <= 3; pp++) EXPECT_NE(inat_avx_tables[map][pp], nullptr) << map << "/" << pp;
  EXPECT_NE(inat_avx_tables[7][0], nullptr);
  EXPECT_EQ(inat_avx_tables[7][1], nullptr);
  EXPECT_NE(inat_avx_tables[7][2], nullptr);
  EXPECT_NE(inat_avx_tables[7][3], nullptr);
  for (unsigned map = 0; map < INAT_AVX_MAPS; map++) {
    bool xop = map >= 8 && map <= 10;
    EXPECT_EQ(inat_get_xop_attribute(0x10, map) != 0 || inat_get_xop_attribute(0xc0, map) != 0 ||
                  inat_get_xop_attribute(0x90, map) != 0,
              xop)
        << map;
    if (map > 7 || map == 0) {
      for (unsigned pp = 0; pp <= 3; pp++) EXPECT_EQ(inat_avx_tables[map][pp], nullptr) << map;
    }
  }
}

TEST_F(Insn, TableLookupsWithoutTables) {
  // A missing table reads as attribute 0, a missing group table as the group's own bits.
  EXPECT_EQ(inat_get_xop_attribute(0x10, 7), 0u);
  EXPECT_EQ(inat_get_xop_attribute(0x10, 31), 0u);
  EXPECT_EQ(inat_get_avx_attribute(0x58, 32, 0), 0u);
  EXPECT_EQ(inat_get_avx_attribute(0x58, 1, 4), 0u);
  EXPECT_EQ(inat_get_avx_attribute(0x00, 20, 0), 0u);
  insn_attr_t unused_group = INAT_MODRM | (31u << INAT_GRP_OFFS);
  EXPECT_EQ(inat_get_group_attribute(0xc0, 0, unused_group), INAT_MODRM);
}

}  // namespace
}  // namespace zorva
