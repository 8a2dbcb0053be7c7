// PE/COFF image format: the headers, section table and base relocations of a PE32 or
// PE32+ image, with the constants this system writes and reads. Shared by the build tools
// (which write images) and the stub (which reads its own image, add-ons and the kernel
// image). Header-only and free of firmware types.
//
// All records are packed: inside each one every field is naturally aligned, but in a file
// the section table starts at e_lfanew + 24 + SizeOfOptionalHeader, which outside input
// may place at any byte, so a record must be readable at any address.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane {

// DOS header: only the "MZ" magic and e_lfanew (the file offset of the PE signature)
// matter to a PE loader.
struct [[gnu::packed]] DosHeader {
  uint8_t e_magic[2];  // "MZ"
  uint16_t e_cblp;
  uint16_t e_cp;
  uint16_t e_crlc;
  uint16_t e_cparhdr;
  uint16_t e_minalloc;
  uint16_t e_maxalloc;
  uint16_t e_ss;
  uint16_t e_sp;
  uint16_t e_csum;
  uint16_t e_ip;
  uint16_t e_cs;
  uint16_t e_lfarlc;
  uint16_t e_ovno;
  uint16_t e_res[4];
  uint16_t e_oemid;
  uint16_t e_oeminfo;
  uint16_t e_res2[10];
  uint32_t e_lfanew;
};
static_assert(sizeof(DosHeader) == 64);
static_assert(offsetof(DosHeader, e_lfanew) == 0x3c);

inline constexpr uint8_t DOS_MAGIC[2] = {'M', 'Z'};
inline constexpr uint8_t PE_SIGNATURE[4] = {'P', 'E', 0, 0};

// COFF file header, right after the 4-byte PE signature.
struct [[gnu::packed]] CoffFileHeader {
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};
static_assert(sizeof(CoffFileHeader) == 20);
static_assert(offsetof(CoffFileHeader, NumberOfSections) == 2);
static_assert(offsetof(CoffFileHeader, SizeOfOptionalHeader) == 16);
static_assert(offsetof(CoffFileHeader, Characteristics) == 18);

inline constexpr uint16_t IMAGE_FILE_MACHINE_UNKNOWN = 0x0000;
inline constexpr uint16_t IMAGE_FILE_MACHINE_I386 = 0x014c;
inline constexpr uint16_t IMAGE_FILE_MACHINE_AMD64 = 0x8664;

// CoffFileHeader::Characteristics
inline constexpr uint16_t IMAGE_FILE_RELOCS_STRIPPED = 0x0001;
inline constexpr uint16_t IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002;
inline constexpr uint16_t IMAGE_FILE_LINE_NUMS_STRIPPED = 0x0004;
inline constexpr uint16_t IMAGE_FILE_LOCAL_SYMS_STRIPPED = 0x0008;
inline constexpr uint16_t IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020;
inline constexpr uint16_t IMAGE_FILE_32BIT_MACHINE = 0x0100;
inline constexpr uint16_t IMAGE_FILE_DEBUG_STRIPPED = 0x0200;
inline constexpr uint16_t IMAGE_FILE_DLL = 0x2000;

struct [[gnu::packed]] PeDataDirectory {
  uint32_t VirtualAddress;
  uint32_t Size;
};
static_assert(sizeof(PeDataDirectory) == 8);

// DataDirectory indices.
inline constexpr uint32_t IMAGE_DIRECTORY_ENTRY_EXPORT = 0;
inline constexpr uint32_t IMAGE_DIRECTORY_ENTRY_IMPORT = 1;
inline constexpr uint32_t IMAGE_DIRECTORY_ENTRY_RESOURCE = 2;
inline constexpr uint32_t IMAGE_DIRECTORY_ENTRY_EXCEPTION = 3;
inline constexpr uint32_t IMAGE_DIRECTORY_ENTRY_SECURITY = 4;  // certificate table (file offset)
inline constexpr uint32_t IMAGE_DIRECTORY_ENTRY_BASERELOC = 5;
inline constexpr uint32_t IMAGE_DIRECTORY_ENTRY_DEBUG = 6;
inline constexpr uint32_t IMAGE_NUMBEROF_DIRECTORY_ENTRIES = 16;

inline constexpr uint16_t IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x10b;
inline constexpr uint16_t IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20b;

// PE32 optional header. A file may declare fewer than 16 data directories
// (NumberOfRvaAndSizes, SizeOfOptionalHeader); readers check before using one.
struct [[gnu::packed]] PeOptionalHeader32 {
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint32_t BaseOfData;
  uint32_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  uint32_t SizeOfStackReserve;
  uint32_t SizeOfStackCommit;
  uint32_t SizeOfHeapReserve;
  uint32_t SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
  PeDataDirectory DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
};
static_assert(sizeof(PeOptionalHeader32) == 224);
static_assert(offsetof(PeOptionalHeader32, AddressOfEntryPoint) == 16);
static_assert(offsetof(PeOptionalHeader32, ImageBase) == 28);
static_assert(offsetof(PeOptionalHeader32, SectionAlignment) == 32);
static_assert(offsetof(PeOptionalHeader32, MajorImageVersion) == 44);
static_assert(offsetof(PeOptionalHeader32, SizeOfImage) == 56);
static_assert(offsetof(PeOptionalHeader32, SizeOfHeaders) == 60);
static_assert(offsetof(PeOptionalHeader32, Subsystem) == 68);
static_assert(offsetof(PeOptionalHeader32, NumberOfRvaAndSizes) == 92);
static_assert(offsetof(PeOptionalHeader32, DataDirectory) == 96);

// PE32+ optional header.
struct [[gnu::packed]] PeOptionalHeader64 {
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  uint64_t SizeOfStackReserve;
  uint64_t SizeOfStackCommit;
  uint64_t SizeOfHeapReserve;
  uint64_t SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
  PeDataDirectory DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
};
static_assert(sizeof(PeOptionalHeader64) == 240);
static_assert(offsetof(PeOptionalHeader64, AddressOfEntryPoint) == 16);
static_assert(offsetof(PeOptionalHeader64, ImageBase) == 24);
static_assert(offsetof(PeOptionalHeader64, SectionAlignment) == 32);
static_assert(offsetof(PeOptionalHeader64, MajorImageVersion) == 44);
static_assert(offsetof(PeOptionalHeader64, SizeOfImage) == 56);
static_assert(offsetof(PeOptionalHeader64, SizeOfHeaders) == 60);
static_assert(offsetof(PeOptionalHeader64, Subsystem) == 68);
static_assert(offsetof(PeOptionalHeader64, DllCharacteristics) == 70);
static_assert(offsetof(PeOptionalHeader64, NumberOfRvaAndSizes) == 108);
static_assert(offsetof(PeOptionalHeader64, DataDirectory) == 112);

// Optional-header sizes without any data directory.
inline constexpr uint32_t PE_OPTIONAL_HEADER32_FIXED_SIZE = offsetof(PeOptionalHeader32, DataDirectory);
inline constexpr uint32_t PE_OPTIONAL_HEADER64_FIXED_SIZE = offsetof(PeOptionalHeader64, DataDirectory);

// Signature and file header, then the optional header: what sits at e_lfanew.
struct [[gnu::packed]] PeHeader32 {
  uint8_t Signature[4];  // PE_SIGNATURE
  CoffFileHeader FileHeader;
  PeOptionalHeader32 OptionalHeader;
};
static_assert(sizeof(PeHeader32) == 248);
static_assert(offsetof(PeHeader32, OptionalHeader) == 24);

struct [[gnu::packed]] PeHeader64 {
  uint8_t Signature[4];  // PE_SIGNATURE
  CoffFileHeader FileHeader;
  PeOptionalHeader64 OptionalHeader;
};
static_assert(sizeof(PeHeader64) == 0x108);
static_assert(offsetof(PeHeader64, FileHeader) == 4);
static_assert(offsetof(PeHeader64, OptionalHeader) == 24);

// Offset of the section table from e_lfanew.
constexpr uint64_t pe_section_table_offset(uint16_t size_of_optional_header) {
  return offsetof(PeHeader64, OptionalHeader) + uint64_t{size_of_optional_header};
}

// PeOptionalHeader*::Subsystem
inline constexpr uint16_t IMAGE_SUBSYSTEM_EFI_APPLICATION = 10;
inline constexpr uint16_t IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
inline constexpr uint16_t IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER = 12;

// PeOptionalHeader*::DllCharacteristics
inline constexpr uint16_t IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA = 0x0020;
inline constexpr uint16_t IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040;
inline constexpr uint16_t IMAGE_DLLCHARACTERISTICS_FORCE_INTEGRITY = 0x0080;
inline constexpr uint16_t IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100;
inline constexpr uint16_t IMAGE_DLLCHARACTERISTICS_NO_ISOLATION = 0x0200;
inline constexpr uint16_t IMAGE_DLLCHARACTERISTICS_NO_SEH = 0x0400;
inline constexpr uint16_t IMAGE_DLLCHARACTERISTICS_NO_BIND = 0x0800;
inline constexpr uint16_t IMAGE_DLLCHARACTERISTICS_GUARD_CF = 0x4000;

// Section header. Name is NUL-padded and has no terminator when all 8 bytes are used.
struct [[gnu::packed]] PeSectionHeader {
  uint8_t Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};
static_assert(sizeof(PeSectionHeader) == 40);
static_assert(offsetof(PeSectionHeader, VirtualSize) == 8);
static_assert(offsetof(PeSectionHeader, VirtualAddress) == 12);
static_assert(offsetof(PeSectionHeader, SizeOfRawData) == 16);
static_assert(offsetof(PeSectionHeader, PointerToRawData) == 20);
static_assert(offsetof(PeSectionHeader, Characteristics) == 36);

// PeSectionHeader::Characteristics
inline constexpr uint32_t IMAGE_SCN_CNT_CODE = 0x00000020;
inline constexpr uint32_t IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040;
inline constexpr uint32_t IMAGE_SCN_CNT_UNINITIALIZED_DATA = 0x00000080;
inline constexpr uint32_t IMAGE_SCN_MEM_DISCARDABLE = 0x02000000;
inline constexpr uint32_t IMAGE_SCN_MEM_NOT_CACHED = 0x04000000;
inline constexpr uint32_t IMAGE_SCN_MEM_NOT_PAGED = 0x08000000;
inline constexpr uint32_t IMAGE_SCN_MEM_SHARED = 0x10000000;
inline constexpr uint32_t IMAGE_SCN_MEM_EXECUTE = 0x20000000;
inline constexpr uint32_t IMAGE_SCN_MEM_READ = 0x40000000;
inline constexpr uint32_t IMAGE_SCN_MEM_WRITE = 0x80000000;

// Base relocations: blocks of one 4 KiB page each, a block header followed by 16-bit
// entries (type in the top 4 bits, offset into the page in the low 12). SizeOfBlock
// counts the header and is a multiple of 4; IMAGE_REL_BASED_ABSOLUTE entries pad.
struct [[gnu::packed]] PeBaseRelocationBlock {
  uint32_t VirtualAddress;
  uint32_t SizeOfBlock;
};
static_assert(sizeof(PeBaseRelocationBlock) == 8);

using PeBaseRelocationEntry = uint16_t;

inline constexpr uint16_t IMAGE_REL_BASED_ABSOLUTE = 0;
inline constexpr uint16_t IMAGE_REL_BASED_HIGH = 1;
inline constexpr uint16_t IMAGE_REL_BASED_LOW = 2;
inline constexpr uint16_t IMAGE_REL_BASED_HIGHLOW = 3;
inline constexpr uint16_t IMAGE_REL_BASED_HIGHADJ = 4;
inline constexpr uint16_t IMAGE_REL_BASED_DIR64 = 10;

inline constexpr uint32_t PE_BASE_RELOCATION_PAGE_SIZE = 0x1000;

constexpr PeBaseRelocationEntry pe_base_relocation_entry(uint16_t type, uint32_t page_offset) {
  return static_cast<PeBaseRelocationEntry>((type << 12) | (page_offset & 0xfff));
}
constexpr uint16_t pe_base_relocation_type(PeBaseRelocationEntry entry) { return entry >> 12; }
constexpr uint16_t pe_base_relocation_offset(PeBaseRelocationEntry entry) { return entry & 0xfff; }

}  // namespace corvane
