// Attribute lookups of the instruction decoder. The tables themselves are generated from
// insn-opcode-map.txt (insn-tables.cpp in the build tree); the pointer arrays below are
// filled by insn_tables_init, so that no address sits in static data.
#include "kernel/boot/insn.h"

namespace zorva {

extern const insn_attr_t inat_primary_table[256];

const insn_attr_t *inat_escape_tables[INAT_ESC_MAX + 1][INAT_LSTPFX_MAX + 1];
const insn_attr_t *inat_group_tables[INAT_GRP_MAX + 1][INAT_LSTPFX_MAX + 1];
const insn_attr_t *inat_avx_tables[INAT_AVX_MAPS][INAT_LSTPFX_MAX + 1];
const insn_attr_t *inat_xop_tables[INAT_AVX_MAPS - INAT_XOP_MAP_FIRST];

insn_attr_t inat_get_opcode_attribute(uint8_t opcode) { return inat_primary_table[opcode]; }

int inat_get_last_prefix_id(uint8_t prefix) {
  unsigned id = inat_prefix_id(inat_primary_table[prefix]);
  return id <= INAT_LSTPFX_MAX ? static_cast<int>(id) : 0;
}

insn_attr_t inat_get_escape_attribute(uint8_t opcode, int last_prefix_id, insn_attr_t escape_attr) {
  unsigned n = inat_escape_id(escape_attr);
  if (n == 0 || last_prefix_id < 0 || last_prefix_id > static_cast<int>(INAT_LSTPFX_MAX)) return 0;
  const insn_attr_t *table = inat_escape_tables[n][0];
  if (!table) return 0;
  if (inat_has_variant(table[opcode]) && last_prefix_id) {
    table = inat_escape_tables[n][last_prefix_id];
    if (!table) return 0;
  }
  return table[opcode];
}

insn_attr_t inat_get_group_attribute(uint8_t modrm, int last_prefix_id, insn_attr_t group_attr) {
  unsigned n = inat_group_id(group_attr);
  insn_attr_t common = inat_group_common_attribute(group_attr);
  if (last_prefix_id < 0 || last_prefix_id > static_cast<int>(INAT_LSTPFX_MAX)) return common;
  unsigned reg = (modrm >> 3) & 7;
  const insn_attr_t *table = inat_group_tables[n][0];
  if (!table) return common;
  if (inat_has_variant(table[reg]) && last_prefix_id) {
    table = inat_group_tables[n][last_prefix_id];
    if (!table) return common;
  }
  return table[reg] | common;
}

insn_attr_t inat_get_avx_attribute(uint8_t opcode, unsigned map, unsigned pp) {
  if (map >= INAT_AVX_MAPS || pp > INAT_LSTPFX_MAX) return 0;
  const insn_attr_t *table = inat_avx_tables[map][0];
  if (!table) return 0;
  // A group is resolved by ModRM later, with pp as the variant.
  if (!inat_group_id(table[opcode]) && pp) {
    table = inat_avx_tables[map][pp];
    if (!table) return 0;
  }
  return table[opcode];
}

insn_attr_t inat_get_xop_attribute(uint8_t opcode, unsigned map) {
  if (map < INAT_XOP_MAP_FIRST || map >= INAT_AVX_MAPS) return 0;
  const insn_attr_t *table = inat_xop_tables[map - INAT_XOP_MAP_FIRST];
  return table ? table[opcode] : 0;
}

}  // namespace zorva
