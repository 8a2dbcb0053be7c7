// Starting the kernel image: the choice of path, our own PE loader and the LoadImage path.
//
// Our own loader copies the sections into fresh pages and calls the entry with the stub's
// own image handle, after patching the stub's loaded image to describe the kernel image;
// the kernel image finds everything about itself there. When the entry comes back, the
// loaded image, the initrd registration, the memory attributes and the pages are put back.
#include "boot/zorva.h"

#include "boot/efi-log.h"
#include "boot/initrd.h"
#include "boot/pe.h"
#include "boot/secure-boot.h"
#include "boot/shim.h"
#include "boot/zorva_x86.h"
#include "efi/security.h"
#include "fundamental/string-util.h"
#include "kernel/include/compat-entry.h"

namespace corvane {

namespace {

using EfiImageEntry = EFI_STATUS(EFIAPI *)(EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table);

template <class T>
T read_at(std::span<const uint8_t> bytes, uint64_t offset) {
  T v;
  __builtin_memcpy(&v, bytes.data() + offset, sizeof(v));
  return v;
}

constexpr uint64_t OPT = offsetof(PeHeader64, OptionalHeader);
// The fields below lie at the same offsets in PE32 and PE32+ optional headers.
static_assert(offsetof(PeOptionalHeader32, SectionAlignment) == offsetof(PeOptionalHeader64, SectionAlignment));
static_assert(offsetof(PeOptionalHeader32, MajorImageVersion) == offsetof(PeOptionalHeader64, MajorImageVersion));
static_assert(offsetof(PeOptionalHeader32, SizeOfImage) == offsetof(PeOptionalHeader64, SizeOfImage));
static_assert(offsetof(PeOptionalHeader32, DllCharacteristics) == offsetof(PeOptionalHeader64, DllCharacteristics));

// The entry of the x86-64 record in .compat, or 0 when there is none.
uint32_t find_compat_entry_point(std::span<const uint8_t> kernel, uint64_t lfanew, uint32_t size_of_image) {
  uint16_t n_sections = read_at<uint16_t>(kernel, lfanew + offsetof(PeHeader64, FileHeader) +
                                                      offsetof(CoffFileHeader, NumberOfSections));
  uint16_t optional_size = read_at<uint16_t>(kernel, lfanew + offsetof(PeHeader64, FileHeader) +
                                                         offsetof(CoffFileHeader, SizeOfOptionalHeader));
  uint64_t table_offset = lfanew + pe_section_table_offset(optional_size);
  uint64_t table_size = uint64_t{n_sections} * sizeof(PeSectionHeader);
  if (table_offset > kernel.size() || table_size > kernel.size() - table_offset) return 0;

  static const char *const names[] = {".compat", nullptr};
  SectionExtent compat[1] = {};
  pe_locate_sections(reinterpret_cast<const PeSectionHeader *>(kernel.data() + table_offset), n_sections, names, 0,
                     size_of_image, compat);
  if (!section_present(compat[0])) return 0;
  // The kernel image places .compat at the same offset in the file as in memory.
  if (compat[0].memory_offset > kernel.size() || compat[0].memory_size > kernel.size() - compat[0].memory_offset)
    return 0;

  std::span<const uint8_t> table = kernel.subspan(compat[0].memory_offset, compat[0].memory_size);
  while (table.size() >= sizeof(zorva::CompatEntry)) {
    auto entry = read_at<zorva::CompatEntry>(table, 0);
    if (entry.type == 0 || entry.size == 0 || entry.size > table.size()) break;
    if (entry.size >= sizeof(zorva::CompatEntry) && entry.type == zorva::COMPAT_ENTRY_TYPE_ENTRY_POINT &&
        entry.machine == IMAGE_FILE_MACHINE_AMD64)
      return entry.entry_point;  // 0 also ends the walk: there is none
    table = table.subspan(entry.size);
  }
  return 0;
}

void build_kernel_device_path(KernelDevicePath *dp, const iovec &kernel) {
  auto start = static_cast<EFI_PHYSICAL_ADDRESS>(reinterpret_cast<uintptr_t>(kernel.iov_base));
  dp->memmap = MEMMAP_DEVICE_PATH{
      .Header = {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, {sizeof(MEMMAP_DEVICE_PATH), 0}},
      .MemoryType = EfiLoaderData,
      .StartingAddress = start,
      .EndingAddress = start + kernel.iov_len - 1,
  };
  dp->end = EFI_DEVICE_PATH{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH), 0}};
}

UINT32 load_options_size(const char16_t *cmdline) {
  return static_cast<UINT32>((strlen16(cmdline) + 1) * sizeof(char16_t));
}

// The sections that were made executable, and the pages they live in.
struct OwnLoad {
  EFI_MEMORY_ATTRIBUTE_PROTOCOL *memory_proto = nullptr;
  NxRecord *nx_records = nullptr;
  size_t n_nx_records = 0;
  Pages pages;

  void add_record(const NxRecord &record) {
    nx_records = static_cast<NxRecord *>(xrealloc(nx_records, n_nx_records * sizeof(NxRecord),
                                                  (n_nx_records + 1) * sizeof(NxRecord)));
    nx_records[n_nx_records++] = record;
  }

  // Every record set back to data, in order, whatever fails; then the pages go.
  void undo() {
    for (size_t i = 0; i < n_nx_records; i++) (void)memory_mark_rw_nx(memory_proto, nx_records[i]);
    free(nx_records);
    nx_records = nullptr;
    n_nx_records = 0;
    pages.reset();
  }
};

EFI_STATUS section_bounds_error(const char *message) {
  return log_error(EFI_LOAD_ERROR, "%s", message);
}

// Bounds of one section, in the order the messages are checked.
EFI_STATUS check_section(const PeSectionHeader &s, uint32_t image_size, size_t kernel_length) {
  uint64_t raw_end = uint64_t{s.VirtualAddress} + s.SizeOfRawData;
  if (raw_end > UINT32_MAX) return section_bounds_error("Invalid PE section, SizeOfRawData + VirtualAddress, overflows");
  if (raw_end > image_size) return section_bounds_error("Section would write outside of memory");
  if (s.VirtualSize < s.SizeOfRawData)
    return section_bounds_error("Invalid PE section, raw data size is greater than virtual size");
  uint64_t virtual_end = uint64_t{s.VirtualAddress} + s.VirtualSize;
  if (virtual_end > UINT32_MAX) return section_bounds_error("Invalid PE section, VirtualSize + VirtualAddress overflows");
  if (virtual_end > image_size) return section_bounds_error("Section virtual size would write outside of memory");
  // Nothing is read from the file for a section without raw data.
  if (s.SizeOfRawData == 0) return EFI_SUCCESS;
  uint64_t file_end = uint64_t{s.PointerToRawData} + s.SizeOfRawData;
  if (file_end > UINT32_MAX)
    return section_bounds_error("Invalid PE section, PointerToRawData + SizeOfRawData overflows");
  if (file_end > kernel_length) return section_bounds_error("Invalid PE section, raw data extends outside of file");
  return EFI_SUCCESS;
}

EFI_STATUS load_sections(OwnLoad &load, std::span<const uint8_t> kernel, const PeSectionHeader *table,
                         size_t n_sections, uint32_t image_size) {
  auto *base = load.pages.ptr<uint8_t>();
  for (size_t i = 0; i < n_sections; i++) {
    PeSectionHeader s;
    __builtin_memcpy(&s, table + i, sizeof(s));

    if (s.PointerToRelocations != 0)
      return log_error(EFI_LOAD_ERROR,
                       "Inner kernel image contains sections with relocations, which we do not support.");

    EFI_STATUS err = check_section(s, image_size, kernel.size());
    if (EFI_ERROR(err)) return err;

    // The tail past the raw data is the image's uninitialised data: its PE entry relies on
    // finding it zeroed, and the pages come uncleared. A section without raw data is all tail.
    memcpy(base + s.VirtualAddress, kernel.data() + s.PointerToRawData, s.SizeOfRawData);
    memset(base + s.VirtualAddress + s.SizeOfRawData, 0, s.VirtualSize - s.SizeOfRawData);

    if (!load.memory_proto || s.VirtualSize == 0) continue;
    if (!(s.Characteristics & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE))) continue;
    // The firmware takes whole pages only: round the range out to 4 KiB.
    EFI_PHYSICAL_ADDRESS start = load.pages.addr + s.VirtualAddress;
    EFI_PHYSICAL_ADDRESS end = start + s.VirtualSize;
    start &= ~EFI_PHYSICAL_ADDRESS{EFI_PAGE_SIZE - 1};
    end = (end + EFI_PAGE_SIZE - 1) & ~EFI_PHYSICAL_ADDRESS{EFI_PAGE_SIZE - 1};
    NxRecord record{start, end - start};
    load.add_record(record);
    err = memory_mark_ro_x(load.memory_proto, record);
    if (EFI_ERROR(err)) return err;
  }
  return EFI_SUCCESS;
}

EFI_STATUS load_own(EFI_HANDLE parent_image, EFI_LOADED_IMAGE_PROTOCOL *parent_loaded_image, const char16_t *cmdline,
                    const iovec &kernel, const iovec &initrd, const KernelPeInfo &info, EFI_DEVICE_PATH *device_path) {
  std::span<const uint8_t> bytes(static_cast<const uint8_t *>(kernel.iov_base), kernel.iov_len);

  EFI_STATUS err = pe_kernel_check_no_relocation(bytes);
  if (EFI_ERROR(err)) return err;

  OwnLoad load;
  load.memory_proto = pe_kernel_check_nx_compat(bytes);

  const PeSectionHeader *table = nullptr;
  size_t n_sections = 0;
  err = pe_section_table_from_base(bytes, &table, &n_sections, nullptr);
  if (EFI_ERROR(err)) return log_error(EFI_LOAD_ERROR, "Cannot read sections: %m");

  load.pages = xmalloc_aligned_pages(AllocateAnyPages, EfiLoaderCode, EFI_SIZE_TO_PAGES(info.image_size),
                                     info.section_alignment, 0);

  err = load_sections(load, bytes, table, n_sections, info.image_size);
  if (EFI_ERROR(err)) {
    load.undo();
    return err;
  }

  EFI_LOADED_IMAGE_PROTOCOL saved = *parent_loaded_image;
  parent_loaded_image->FilePath = device_path;
  parent_loaded_image->ImageBase = load.pages.ptr();
  parent_loaded_image->ImageSize = info.image_size;
  // Never the stub's own load options: they may hold text that was refused, or no text.
  parent_loaded_image->LoadOptions = cmdline ? const_cast<char16_t *>(cmdline) : nullptr;
  parent_loaded_image->LoadOptionsSize = cmdline ? load_options_size(cmdline) : 0;

  EFI_HANDLE initrd_handle = nullptr;
  if (iovec_is_set(initrd)) {
    err = initrd_register(initrd, &initrd_handle);
    if (EFI_ERROR(err)) {
      *parent_loaded_image = saved;
      log_error(err, "Error registering initrd: %m");
      (void)initrd_unregister(initrd_handle);
      load.undo();
      return err;
    }
  }

  log_wait();
  err = EFI_SUCCESS;
  uint32_t entry = info.entry_point ? info.entry_point : info.compat_entry_point;
  if (entry != 0) {
    auto start = reinterpret_cast<EfiImageEntry>(load.pages.ptr<uint8_t>() + entry);
    err = start(parent_image, ST);
  }

  *parent_loaded_image = saved;
  log_error(err, "Error starting kernel image: %m");
  (void)initrd_unregister(initrd_handle);
  load.undo();
  return err;
}

bool security_arch_protocols_present() {
  EFI_SECURITY_ARCH_PROTOCOL *security = nullptr;
  EFI_SECURITY2_ARCH_PROTOCOL *security2 = nullptr;
  return !EFI_ERROR(locate_protocol(&security)) && !EFI_ERROR(locate_protocol(&security2));
}

}  // namespace

EFI_STATUS pe_kernel_info(std::span<const uint8_t> kernel, KernelPeInfo *ret_info) {
  assert_se(ret_info);
  uint64_t lfanew = 0;
  // Machine type 0 is allowed: the kernel image may carry only a .compat entry.
  if (!pe_headers_from_buffer(kernel, /*allow_compatibility=*/true, &lfanew)) return EFI_LOAD_ERROR;

  uint64_t opt = lfanew + OPT;
  uint32_t alignment = read_at<uint32_t>(kernel, opt + offsetof(PeOptionalHeader64, SectionAlignment));
  if (!ISPOWEROF2(alignment)) {
    log_warning(EFI_SUCCESS, "PE SectionAlignment %u is not a power of 2, falling back to page alignment.",
                alignment);
    alignment = EFI_PAGE_SIZE;
  }

  if (read_at<uint16_t>(kernel, opt + offsetof(PeOptionalHeader64, MajorImageVersion)) == 0) return EFI_UNSUPPORTED;

  uint32_t size_of_image = read_at<uint32_t>(kernel, opt + offsetof(PeOptionalHeader64, SizeOfImage));
  uint16_t machine =
      read_at<uint16_t>(kernel, lfanew + offsetof(PeHeader64, FileHeader) + offsetof(CoffFileHeader, Machine));
  KernelPeInfo info{0, 0, size_of_image, alignment};
  if (machine == IMAGE_FILE_MACHINE_AMD64) {
    info.entry_point = read_at<uint32_t>(kernel, opt + offsetof(PeOptionalHeader64, AddressOfEntryPoint));
  } else {
    // verify_pe let only machine type 0 through besides x86-64.
    info.compat_entry_point = find_compat_entry_point(kernel, lfanew, size_of_image);
    if (info.compat_entry_point == 0) return EFI_UNSUPPORTED;
  }

  uint32_t entry = info.entry_point ? info.entry_point : info.compat_entry_point;
  if (entry >= size_of_image) return EFI_LOAD_ERROR;

  *ret_info = info;
  return EFI_SUCCESS;
}

EFI_STATUS pe_kernel_check_no_relocation(std::span<const uint8_t> kernel) {
  uint64_t lfanew = 0;
  if (!pe_headers_from_buffer(kernel, /*allow_compatibility=*/true, &lfanew)) return EFI_LOAD_ERROR;
  PeDataDirectory relocs =
      pe_data_directory(reinterpret_cast<const PeHeader64 *>(kernel.data() + lfanew), IMAGE_DIRECTORY_ENTRY_BASERELOC);
  if (relocs.Size != 0)
    return log_error(EFI_LOAD_ERROR, "Inner kernel image contains base relocations, which we do not support.");
  return EFI_SUCCESS;
}

EFI_MEMORY_ATTRIBUTE_PROTOCOL *pe_kernel_check_nx_compat(std::span<const uint8_t> kernel) {
  uint64_t lfanew = 0;
  if (!pe_headers_from_buffer(kernel, /*allow_compatibility=*/true, &lfanew)) return nullptr;
  uint16_t dll = read_at<uint16_t>(kernel, lfanew + OPT + offsetof(PeOptionalHeader64, DllCharacteristics));
  if (!(dll & IMAGE_DLLCHARACTERISTICS_NX_COMPAT)) return nullptr;

  EFI_MEMORY_ATTRIBUTE_PROTOCOL *memory_proto = nullptr;
  EFI_STATUS err = locate_protocol(&memory_proto);
  if (EFI_ERROR(err)) {
    log_debug(err, "No EFI_MEMORY_ATTRIBUTE_PROTOCOL found, skipping NX_COMPAT support.");
    return nullptr;
  }
  return memory_proto;
}

EFI_STATUS memory_mark_ro_x(EFI_MEMORY_ATTRIBUTE_PROTOCOL *memory_proto, const NxRecord &record) {
  EFI_STATUS err = memory_proto->SetMemoryAttributes(memory_proto, record.start, record.length, EFI_MEMORY_RO);
  if (EFI_ERROR(err)) return log_error(err, "Cannot make kernel image read-only: %m");
  err = memory_proto->ClearMemoryAttributes(memory_proto, record.start, record.length, EFI_MEMORY_XP);
  if (EFI_ERROR(err)) return log_error(err, "Cannot make kernel image executable: %m");
  return EFI_SUCCESS;
}

EFI_STATUS memory_mark_rw_nx(EFI_MEMORY_ATTRIBUTE_PROTOCOL *memory_proto, const NxRecord &record) {
  EFI_STATUS err = memory_proto->SetMemoryAttributes(memory_proto, record.start, record.length, EFI_MEMORY_XP);
  if (EFI_ERROR(err)) log_error(err, "Cannot make kernel image non-executable: %m");
  EFI_STATUS err2 = memory_proto->ClearMemoryAttributes(memory_proto, record.start, record.length, EFI_MEMORY_RO);
  if (EFI_ERROR(err2)) log_error(err2, "Cannot make kernel image writable: %m");
  return EFI_ERROR(err) ? err : err2;
}

bool validate_payload(const void *context, const EFI_DEVICE_PATH *device_path, const void *file_buffer,
                      size_t file_size) {
  assert_se(context);
  const auto *ctx = static_cast<const ValidationContext *>(context);
  if (device_path != ctx->device_path) return false;
  if (!file_buffer) return true;
  return file_buffer == ctx->addr && file_size == ctx->len;
}

EFI_STATUS load_via_boot_services(EFI_HANDLE parent_image, const char16_t *cmdline, const iovec &kernel,
                                  const iovec &initrd, EFI_DEVICE_PATH *device_path, uint32_t compat_entry_point) {
  ValidationContext context{kernel.iov_base, kernel.iov_len, device_path};
  // With shim's image loader, LoadImage verifies through shim: no override.
  bool overridden = !shim_image_loader_available() && secure_boot_enabled();
  if (overridden) install_security_override(validate_payload, &context);

  EFI_HANDLE child = nullptr;
  EFI_STATUS err = BS->LoadImage(false, parent_image, device_path, kernel.iov_base, kernel.iov_len, &child);
  if (overridden) restore_security_hooks();

  EFI_HANDLE initrd_handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *child_loaded_image = nullptr;
  if (EFI_ERROR(err)) {
    err = log_error(EFI_LOAD_ERROR, "Error loading inner kernel with shim: %m");
  } else if (EFI_ERROR(handle_protocol(child, &child_loaded_image))) {
    err = log_error(EFI_LOAD_ERROR, "Error getting kernel image from protocol from shim: %m");
  } else {
    if (cmdline) {
      child_loaded_image->LoadOptions = const_cast<char16_t *>(cmdline);
      child_loaded_image->LoadOptionsSize = load_options_size(cmdline);
    }
    if (iovec_is_set(initrd)) err = initrd_register(initrd, &initrd_handle);
    if (EFI_ERROR(err)) {
      log_error(err, "Error registering initrd: %m");
    } else {
      log_wait();
      err = BS->StartImage(child, nullptr, nullptr);
      // Firmware that cannot start a foreign-machine image: its x86-64 entry directly.
      if (err == EFI_UNSUPPORTED && compat_entry_point != 0) {
        auto start = reinterpret_cast<EfiImageEntry>(static_cast<uint8_t *>(child_loaded_image->ImageBase) +
                                                     compat_entry_point);
        err = start(child, ST);
      }
      log_error(err, "Error starting kernel image with shim: %m");
    }
  }

  (void)initrd_unregister(initrd_handle);
  if (child) (void)BS->UnloadImage(child);
  return err;
}

EFI_STATUS zorva_exec(EFI_HANDLE parent_image, const char16_t *cmdline, const iovec &kernel, const iovec &initrd) {
  assert_se(parent_image);
  assert_se(iovec_is_set(kernel));
  assert_se(iovec_is_valid(initrd));

  KernelPeInfo info{};
  EFI_STATUS err =
      pe_kernel_info({static_cast<const uint8_t *>(kernel.iov_base), kernel.iov_len}, &info);
  if (err == EFI_UNSUPPORTED) return zorva_exec_efi_handover(parent_image, cmdline, kernel, initrd);
  if (EFI_ERROR(err)) return log_error(err, "Bad kernel image: %m");

  EFI_LOADED_IMAGE_PROTOCOL *parent_loaded_image = nullptr;
  err = handle_protocol(parent_image, &parent_loaded_image);
  if (EFI_ERROR(err)) return log_error(err, "Cannot get parent loaded image: %m");

  PoolPtr<KernelDevicePath> device_path(xnew<KernelDevicePath>());
  build_kernel_device_path(device_path.get(), kernel);
  auto *dp = reinterpret_cast<EFI_DEVICE_PATH *>(device_path.get());

  // LoadImage under Secure Boot when shim will verify the image, or when shim is there and
  // the firmware's hooks can be overridden to let exactly this buffer pass.
  if (secure_boot_enabled() &&
      (shim_image_loader_available() || (shim_lock_available() && security_arch_protocols_present())))
    return load_via_boot_services(parent_image, cmdline, kernel, initrd, dp, info.compat_entry_point);
  return load_own(parent_image, parent_loaded_image, cmdline, kernel, initrd, info, dp);
}

}  // namespace corvane
