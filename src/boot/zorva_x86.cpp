// The EFI hand-over start.
//
// The image is always run from a copy in zeroed loader-code pages below 4 GiB that cover its
// memory footprint: the hand-over entry clears the image's uninitialised data, which lies
// beyond the file bytes (run in place, that would overwrite whatever follows the section in
// the stub), and the stub's own data pages need not be executable.
#include "boot/zorva_x86.h"

#include "boot/efi-log.h"
#include "fundamental/string-util.h"
#include "kernel/include/boot-params.h"
#include "kernel/include/setup-header.h"

namespace corvane {

namespace {

using HandoverEntry = void(__attribute__((sysv_abi)) *)(EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table,
                                                        zorva::boot_params *params);

constexpr uint64_t HDR = offsetof(zorva::boot_params, hdr);  // 0x1f1, in the file and in the page
constexpr uint64_t hdr_offset(size_t field) { return HDR + field; }
constexpr EFI_PHYSICAL_ADDRESS BELOW_4G = 0xffffffff;
// The header copy stops before kernel_info_offset.
constexpr uint64_t HEADER_COPY_MAX = offsetof(zorva::setup_header, kernel_info_offset);

template <class T>
T read_at(const uint8_t *bytes, uint64_t offset) {
  T v;
  __builtin_memcpy(&v, bytes + offset, sizeof(v));
  return v;
}

uint64_t address_of(const void *p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

EFI_STATUS zorva_exec_efi_handover(EFI_HANDLE parent_image, const char16_t *cmdline, const iovec &kernel,
                                   const iovec &initrd) {
  assert_se(iovec_is_set(kernel));
  assert_se(iovec_is_valid(initrd));

  if (kernel.iov_len < EFI_PAGE_SIZE) return EFI_LOAD_ERROR;
  const auto *image = static_cast<const uint8_t *>(kernel.iov_base);
  using zorva::setup_header;

  if (read_at<uint32_t>(image, hdr_offset(offsetof(setup_header, header))) != zorva::SETUP_HEADER_MAGIC ||
      read_at<uint16_t>(image, hdr_offset(offsetof(setup_header, boot_flag))) != zorva::BOOT_FLAG_MAGIC)
    return log_error(EFI_UNSUPPORTED, "Unsupported kernel image.");
  uint16_t version = read_at<uint16_t>(image, hdr_offset(offsetof(setup_header, version)));
  if (version < 0x020b) return log_error(EFI_UNSUPPORTED, "Kernel too old.");
  if (read_at<uint8_t>(image, hdr_offset(offsetof(setup_header, relocatable_kernel))) == 0)
    return log_error(EFI_UNSUPPORTED, "Kernel is not relocatable.");
  uint16_t xloadflags = read_at<uint16_t>(image, hdr_offset(offsetof(setup_header, xloadflags)));
  if (version > 0x020b && !(xloadflags & zorva::XLF_EFI_HANDOVER_64))
    return log_error(EFI_UNSUPPORTED, "Kernel does not support EFI handover protocol.");
  bool can_4g = version > 0x020b && (xloadflags & zorva::XLF_CAN_BE_LOADED_ABOVE_4G);

  // The header the image announces ends at 0x202 + the displacement of its short jump.
  uint64_t header_length = read_at<uint8_t>(image, hdr_offset(offsetof(setup_header, jump) + 1)) + 0x11u;
  if (header_length > HEADER_COPY_MAX) header_length = HEADER_COPY_MAX;

  // Where the entry will be, from the header as it will stand in the page.
  uint8_t setup_sects = image[HDR];
  if (setup_sects == 0) setup_sects = 4;
  uint64_t handover_offset = header_length >= offsetof(setup_header, handover_offset) + sizeof(uint32_t)
                                 ? read_at<uint32_t>(image, hdr_offset(offsetof(setup_header, handover_offset)))
                                 : 0;
  uint64_t start_offset = (uint64_t{setup_sects} + 1) * 512;
  uint64_t entry_offset = start_offset + handover_offset + 0x200;
  if (entry_offset >= kernel.iov_len)
    return log_error(EFI_LOAD_ERROR, "Kernel hand-over entry lies outside of the image.");

  // The copy holds the file and the memory the image needs from its 32-bit start.
  uint64_t footprint = start_offset + read_at<uint32_t>(image, hdr_offset(offsetof(setup_header, init_size)));
  if (footprint < kernel.iov_len) footprint = kernel.iov_len;
  Pages kernel_copy = xmalloc_pages(AllocateMaxAddress, EfiLoaderCode, EFI_SIZE_TO_PAGES(footprint), BELOW_4G);
  memset(kernel_copy.ptr(), 0, kernel_copy.size());
  memcpy(kernel_copy.ptr(), image, kernel.iov_len);
  auto *kernel_start = kernel_copy.ptr<uint8_t>();

  Pages initrd_copy;
  const void *initrd_base = initrd.iov_base;
  if (!can_4g && initrd.iov_len != 0 && address_of(initrd.iov_base) + initrd.iov_len > BELOW_4G) {
    initrd_copy = xmalloc_pages(AllocateMaxAddress, EfiLoaderData, EFI_SIZE_TO_PAGES(initrd.iov_len), BELOW_4G);
    memcpy(initrd_copy.ptr(), initrd.iov_base, initrd.iov_len);
    initrd_base = initrd_copy.ptr();
  }

  Pages params_page = xmalloc_pages(can_4g ? AllocateAnyPages : AllocateMaxAddress, EfiLoaderData, 1, BELOW_4G);
  auto *params = params_page.ptr<zorva::boot_params>();
  memset(params, 0, sizeof(*params));
  memcpy(reinterpret_cast<uint8_t *>(params) + HDR, image + HDR, header_length);

  params->hdr.type_of_loader = zorva::LOADER_TYPE_UNDEFINED;
  if (params->hdr.setup_sects == 0) params->hdr.setup_sects = 4;

  // Without a command line the pointer is 0, whatever the image's header holds there.
  params->hdr.cmd_line_ptr = 0;
  Pages cmdline_pages;
  if (cmdline) {
    size_t length = strlen16(cmdline);
    uint32_t cmdline_size = read_at<uint32_t>(image, hdr_offset(offsetof(setup_header, cmdline_size)));
    if (length > cmdline_size) length = cmdline_size;
    cmdline_pages = xmalloc_pages(can_4g ? AllocateAnyPages : AllocateMaxAddress, EfiLoaderData,
                                  length / EFI_PAGE_SIZE + 1, CMDLINE_PTR_MAX);
    auto *text = cmdline_pages.ptr<char>();
    // 8-bit text: what ASCII cannot carry becomes a blank; control characters pass.
    for (size_t i = 0; i < length; i++) text[i] = cmdline[i] >= 0x7f ? ' ' : static_cast<char>(cmdline[i]);
    text[length] = '\0';
    assert_se(can_4g || cmdline_pages.addr <= CMDLINE_PTR_MAX);
    params->hdr.cmd_line_ptr = static_cast<uint32_t>(cmdline_pages.addr);
    params->ext_cmd_line_ptr = static_cast<uint32_t>(cmdline_pages.addr >> 32);
  }

  uint64_t initrd_address = address_of(initrd_base);
  params->hdr.ramdisk_image = static_cast<uint32_t>(initrd_address);
  params->ext_ramdisk_image = static_cast<uint32_t>(initrd_address >> 32);
  params->hdr.ramdisk_size = static_cast<uint32_t>(initrd.iov_len);
  params->ext_ramdisk_size = static_cast<uint32_t>(uint64_t{initrd.iov_len} >> 32);

  log_wait();

  uint8_t *start = kernel_start + (uint64_t{params->hdr.setup_sects} + 1) * 512;
  params->hdr.code32_start = static_cast<uint32_t>(address_of(start));
  auto entry = reinterpret_cast<HandoverEntry>(start + params->hdr.handover_offset + 0x200);
  entry(parent_image, ST, params);

  // The image came back: everything given to it is ours again (the Pages owners free it).
  return EFI_LOAD_ERROR;
}

}  // namespace corvane
