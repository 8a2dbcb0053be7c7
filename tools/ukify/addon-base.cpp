/*
 * Builds a complete 1024-byte PE32+ file in memory: the headers fill the first 512 bytes and the
 * machine code starts the second 512. The headers are laid end to end, DOS header, PE header, then
 * a single section header, and the rest stays zero from the vector's initial fill. Each call
 * returns a new buffer that the caller owns.
 */
#include "addon-base.h"

#include <cstring>

#include "fundamental/pe-format.h"

namespace corvane::ukify {

namespace {

// The PE header directly follows the DOS header, with no DOS program in between.
constexpr uint32_t LFANEW = sizeof(DosHeader);
constexpr uint32_t FILE_ALIGNMENT = 0x200;
constexpr uint32_t SECTION_ALIGNMENT = 0x1000;
constexpr uint32_t TEXT_RVA = 0x1000;

}  // namespace

std::vector<uint8_t> addon_base() {
  // movabs rax, EFI_UNSUPPORTED; ret
  uint8_t code[11] = {0x48, 0xb8};
  // Fills the 8-byte immediate after the two opcode bytes: 2 + 8 + 1 for ret makes 11. The copy
  // keeps the host's byte order, so the host must be little-endian.
  std::memcpy(code + 2, &ADDON_BASE_EXIT_STATUS, sizeof(ADDON_BASE_EXIT_STATUS));
  code[10] = 0xc3;

  std::vector<uint8_t> file(2 * FILE_ALIGNMENT, 0);
  DosHeader dos{};
  std::memcpy(dos.e_magic, DOS_MAGIC, sizeof(DOS_MAGIC));
  dos.e_lfanew = LFANEW;
  std::memcpy(file.data(), &dos, sizeof(dos));

  PeHeader64 pe{};
  std::memcpy(pe.Signature, PE_SIGNATURE, sizeof(PE_SIGNATURE));
  pe.FileHeader.Machine = IMAGE_FILE_MACHINE_AMD64;
  pe.FileHeader.NumberOfSections = 1;
  pe.FileHeader.SizeOfOptionalHeader = sizeof(PeOptionalHeader64);
  pe.FileHeader.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LARGE_ADDRESS_AWARE;
  PeOptionalHeader64 &oh = pe.OptionalHeader;
  oh.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  oh.SizeOfCode = FILE_ALIGNMENT;
  oh.AddressOfEntryPoint = TEXT_RVA;
  oh.BaseOfCode = TEXT_RVA;
  oh.ImageBase = 0x10000000;
  oh.SectionAlignment = SECTION_ALIGNMENT;
  oh.FileAlignment = FILE_ALIGNMENT;
  // One page for the headers plus one for the code, whose 11 bytes round up to 0x1000, gives
  // 0x2000.
  oh.SizeOfImage = TEXT_RVA + SECTION_ALIGNMENT;
  oh.SizeOfHeaders = FILE_ALIGNMENT;
  oh.Subsystem = IMAGE_SUBSYSTEM_EFI_APPLICATION;
  oh.DllCharacteristics = IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT;
  oh.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
  std::memcpy(file.data() + LFANEW, &pe, sizeof(pe));

  PeSectionHeader text{};
  // Copies five characters without a terminator; the other three name bytes are already zero from
  // the initialiser.
  std::memcpy(text.Name, ".text", 5);
  text.VirtualSize = sizeof(code);
  text.VirtualAddress = TEXT_RVA;
  text.SizeOfRawData = FILE_ALIGNMENT;
  text.PointerToRawData = FILE_ALIGNMENT;
  text.Characteristics = IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_EXECUTE;
  std::memcpy(file.data() + LFANEW + sizeof(pe), &text, sizeof(text));

  std::memcpy(file.data() + FILE_ALIGNMENT, code, sizeof(code));
  return file;
}

}  // namespace corvane::ukify
