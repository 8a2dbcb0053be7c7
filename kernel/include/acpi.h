// ACPI records the boot path reads: the root pointer (RSDP), the system description table
// header, and the System Resource Affinity Table (SRAT) with its memory-affinity entries.
// Field names follow the ACPI specification; all values are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

// Root System Description Pointer: on a 16-byte boundary in the BIOS areas, or named by an
// EFI configuration table.
struct [[gnu::packed]] acpi_table_rsdp {
  char Signature[8];     // "RSD PTR "
  uint8_t Checksum;      // the first 20 bytes sum to 0
  char OemId[6];
  uint8_t Revision;      // 0 for ACPI 1.0; 2 and later carry the fields below
  uint32_t RsdtAddress;
  uint32_t Length;
  uint64_t XsdtAddress;
  uint8_t ExtendedChecksum;  // all 36 bytes sum to 0
  uint8_t Reserved[3];
};
static_assert(sizeof(acpi_table_rsdp) == 36);
static_assert(offsetof(acpi_table_rsdp, Checksum) == 8);
static_assert(offsetof(acpi_table_rsdp, Revision) == 15);
static_assert(offsetof(acpi_table_rsdp, RsdtAddress) == 16);
static_assert(offsetof(acpi_table_rsdp, Length) == 20);
static_assert(offsetof(acpi_table_rsdp, XsdtAddress) == 24);
static_assert(offsetof(acpi_table_rsdp, ExtendedChecksum) == 32);

inline constexpr char ACPI_SIG_RSDP[8] = {'R', 'S', 'D', ' ', 'P', 'T', 'R', ' '};
inline constexpr size_t ACPI_RSDP_CHECKSUM_LENGTH = 20;
inline constexpr size_t ACPI_RSDP_XCHECKSUM_LENGTH = 36;

// The header every system description table starts with.
struct [[gnu::packed]] acpi_table_header {
  char Signature[4];
  uint32_t Length;  // the whole table, header included
  uint8_t Revision;
  uint8_t Checksum;
  char OemId[6];
  char OemTableId[8];
  uint32_t OemRevision;
  uint32_t AslCompilerId;
  uint32_t AslCompilerRevision;
};
static_assert(sizeof(acpi_table_header) == 36);
static_assert(offsetof(acpi_table_header, Length) == 4);

// The RSDT holds 32-bit table addresses after its header, the XSDT 64-bit ones.
inline constexpr size_t ACPI_RSDT_ENTRY_SIZE = 4;
inline constexpr size_t ACPI_XSDT_ENTRY_SIZE = 8;

inline constexpr char ACPI_SIG_SRAT[4] = {'S', 'R', 'A', 'T'};

// SRAT: the table header and 12 reserved bytes, then subtables {Type, Length, ...}.
struct [[gnu::packed]] acpi_table_srat {
  acpi_table_header Header;
  uint32_t TableRevision;
  uint64_t Reserved;
};
static_assert(sizeof(acpi_table_srat) == 48);

struct [[gnu::packed]] acpi_subtable_header {
  uint8_t Type;
  uint8_t Length;
};
static_assert(sizeof(acpi_subtable_header) == 2);

inline constexpr uint8_t ACPI_SRAT_TYPE_MEMORY_AFFINITY = 1;

struct [[gnu::packed]] acpi_srat_mem_affinity {
  acpi_subtable_header Header;
  uint32_t ProximityDomain;
  uint16_t Reserved;
  uint64_t BaseAddress;
  uint64_t Length;
  uint32_t Reserved1;
  uint32_t Flags;
  uint64_t Reserved2;
};
static_assert(sizeof(acpi_srat_mem_affinity) == 40);
static_assert(offsetof(acpi_srat_mem_affinity, BaseAddress) == 8);
static_assert(offsetof(acpi_srat_mem_affinity, Length) == 16);
static_assert(offsetof(acpi_srat_mem_affinity, Flags) == 28);

inline constexpr uint32_t ACPI_SRAT_MEM_ENABLED = 1u << 0;
inline constexpr uint32_t ACPI_SRAT_MEM_HOT_PLUGGABLE = 1u << 1;

// EFI configuration-table GUIDs of the RSDP, in their in-memory byte order (the first
// three groups little-endian).
// 8868e871-e4f1-11d3-bc22-0080c73c8881
inline constexpr uint8_t ACPI_20_TABLE_GUID[16] = {0x71, 0xe8, 0x68, 0x88, 0xf1, 0xe4, 0xd3, 0x11,
                                                   0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81};
// eb9d2d30-2d88-11d3-9a16-0090273fc14d
inline constexpr uint8_t ACPI_TABLE_GUID[16] = {0x30, 0x2d, 0x9d, 0xeb, 0x88, 0x2d, 0xd3, 0x11,
                                                0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d};

}  // namespace zorva
