// Shared pieces of the kernel-start tests: a fake firmware with the parts these paths use,
// and synthetic kernel images whose entry is a jump into test code.
#pragma once

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot/util.h"
#include "fundamental/pe-format.h"
#include "tests/fakes/fake-files.h"
#include "tests/fakes/stub/firmware-test.h"
#include "tests/fakes/fake-multiple-interfaces.h"
#include "tests/pe-builder/pe-builder.h"

namespace kstart {

// Firmware as these paths meet it: LocateDevicePath and the multiple-interface members
// work, the stub's image handle carries a loaded image, and loader-code pages are
// executable unless loader_code_nx is set (firmware with a strict NX policy).
class StartFirmware : public fake::FakeFirmware {
 public:
  StartFirmware() {
    fake::enable_multiple_protocol_interfaces(*this);
    loaded_image.Revision = 0x1000;
    loaded_image.ParentHandle = reinterpret_cast<EFI_HANDLE>(0x1234);
    loaded_image.SystemTable = system_table();
    loaded_image.FilePath = reinterpret_cast<EFI_DEVICE_PATH *>(0x5678);
    loaded_image.LoadOptions = stub_options;
    loaded_image.LoadOptionsSize = sizeof(stub_options);
    loaded_image.ImageBase = reinterpret_cast<void *>(0x9000);
    loaded_image.ImageSize = 0x20000;
    loaded_image.ImageCodeType = EfiLoaderCode;
    loaded_image.ImageDataType = EfiLoaderData;
    install(&loaded_image, image_handle());
  }

  EFI_STATUS LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH **path, EFI_HANDLE *device) override {
    locate_device_path_calls++;
    if (locate_device_path_status != EFI_SUCCESS) return locate_device_path_status;
    return fake::locate_device_path(*this, protocol, path, device);
  }

  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                           EFI_PHYSICAL_ADDRESS *memory) override {
    EFI_STATUS s = FakeFirmware::AllocatePages(type, memory_type, pages, memory);
    if (s == EFI_SUCCESS && memory_type == EfiLoaderCode && !loader_code_nx)
      mprotect(reinterpret_cast<void *>(static_cast<uintptr_t>(*memory)), pages * EFI_PAGE_SIZE,
               PROT_READ | PROT_WRITE | PROT_EXEC);
    return s;
  }

  EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
  char16_t stub_options[8] = u"stub op";
  bool loader_code_nx = false;
  EFI_STATUS locate_device_path_status = EFI_SUCCESS;
  unsigned locate_device_path_calls = 0;
};

template <class Firmware = StartFirmware>
class StartTest : public fake::FirmwareTest<Firmware> {
 protected:
  size_t count(const std::string &text) const {
    std::string console = this->console_utf8();
    size_t n = 0;
    for (size_t at = console.find(text); at != std::string::npos; at = console.find(text, at + 1)) n++;
    return n;
  }
};

// movabs rax, target; jmp rax: the arguments pass through untouched and the target
// returns straight to whoever called the entry.
inline std::vector<uint8_t> jump_to(const void *target) {
  std::vector<uint8_t> code = {0x48, 0xb8};
  auto addr = reinterpret_cast<uintptr_t>(target);
  for (int i = 0; i < 8; i++) code.push_back(static_cast<uint8_t>(addr >> (8 * i)));
  code.push_back(0xff);
  code.push_back(0xe0);
  return code;
}

inline constexpr uint32_t SCN_CODE = corvane::IMAGE_SCN_CNT_CODE | corvane::IMAGE_SCN_MEM_EXECUTE |
                                     corvane::IMAGE_SCN_MEM_READ;
inline constexpr uint32_t SCN_DATA = corvane::IMAGE_SCN_CNT_INITIALIZED_DATA | corvane::IMAGE_SCN_MEM_READ |
                                     corvane::IMAGE_SCN_MEM_WRITE;

// Header fields the builder leaves alone, patched into the file.
struct KernelHeader {
  uint32_t entry_point = 0x1000;
  uint16_t dll_characteristics = corvane::IMAGE_DLLCHARACTERISTICS_NX_COMPAT;
};

inline std::vector<uint8_t> build_kernel(const pe_builder::Image &image, const KernelHeader &header = {}) {
  std::vector<uint8_t> file = pe_builder::build(image);
  size_t opt = image.e_lfanew + offsetof(corvane::PeHeader64, OptionalHeader);
  std::memcpy(&file[opt + offsetof(corvane::PeOptionalHeader64, AddressOfEntryPoint)], &header.entry_point, 4);
  std::memcpy(&file[opt + offsetof(corvane::PeOptionalHeader64, DllCharacteristics)], &header.dll_characteristics,
              2);
  return file;
}

inline corvane::iovec iov(std::vector<uint8_t> &v) { return {v.data(), v.size()}; }

}  // namespace kstart
