#include "kernel/efi-stub/initrd.h"

#include "efi/device-path-from-text.h"
#include "efi/load-file.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/efi32-protocols.h"
#include "kernel/efi-stub/load-options.h"
#include "kernel/efi-stub/memory-map.h"
#include "kernel/efi-stub/options.h"
#include "kernel/efi-stub/printk.h"
#include "kernel/efi-stub/tpm-measure.h"

namespace zorva {

const InitrdMediaDevicePath initrd_media_device_path = {
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 20, 0},
    ZORVA_EFI_INITRD_MEDIA_GUID,
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0},
};

namespace {

constexpr uint64_t kFileInfoBufferSize = 592;  // EFI_FILE_INFO with a 256-unit name

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *stub_devpath_from_text;

uint16_t unit_at(const uint8_t *p, uint64_t i) { return static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)); }

uint64_t round_up_page(uint64_t v) { return (v + EFI_PAGE_SIZE - 1) & ~(EFI_PAGE_SIZE - 1); }

// ConvertTextToDevicePath takes no "This" and returns a pointer, so it is called here
// rather than through fw_protocol_call.
EFI_DEVICE_PATH *convert_text_to_device_path(const CHAR16 *text) {
  if (stub_native_firmware) return stub_devpath_from_text->ConvertTextToDevicePath(text);
  const auto *p32 = reinterpret_cast<const EfiDevicePathFromText32 *>(stub_devpath_from_text);
  const uint32_t r = mixed_mode_call(p32->ConvertTextToDevicePath,
                                     static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text)), 0, 0, 0, 0, 0, 0, 0);
  return reinterpret_cast<EFI_DEVICE_PATH *>(static_cast<uintptr_t>(r));
}

EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs, EFI_FILE_PROTOCOL **volume) {
  EFI_FILE_PROTOCOL *root = nullptr;
  const EFI_STATUS status = fw_protocol_call(fs, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::OpenVolume,
                                             &EfiSimpleFileSystem32::OpenVolume, &root);
  if (EFI_ERROR(status)) {
    stub_printk("\0013ERROR: Failed to open volume\n");
    return status;
  }
  *volume = root;
  return EFI_SUCCESS;
}

void close_file(EFI_FILE_PROTOCOL *file) {
  if (file) (void)fw_protocol_call(file, &EFI_FILE_PROTOCOL::Close, &EfiFileProtocol32::Close);
}

// The volume a name lives on: the file system its device-path text leads to (the name
// then becomes that path's file part), else the loaded image's own volume.
EFI_STATUS find_volume(const LoadedImageFields &image, CHAR16 *name, EFI_FILE_PROTOCOL **volume) {
  if (!stub_devpath_from_text) {
    EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *p = nullptr;
    if (!EFI_ERROR(fw_locate_protocol(&p))) stub_devpath_from_text = p;
  }
  if (stub_devpath_from_text) {
    EFI_DEVICE_PATH *path = convert_text_to_device_path(name);
    if (path) {
      EFI_DEVICE_PATH *rest = path;
      EFI_HANDLE handle = nullptr;
      EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
      EFI_STATUS status = fw_locate_device_path(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::guid, &rest, &handle);
      if (!EFI_ERROR(status)) status = fw_handle_protocol(handle, &fs);
      if (!EFI_ERROR(status)) {
        const uint16_t length = device_path_node_length(rest);
        if (rest->Type != MEDIA_DEVICE_PATH || rest->SubType != MEDIA_FILEPATH_DP || length < 4) {
          stub_printk("\0014WARNING: Unexpected device path node type: (%x, %x)\n", rest->Type, rest->SubType);
          (void)fw_free_pool(path);
          return EFI_LOAD_ERROR;
        }
        uint64_t units = (length - 4u) / 2;
        if (units > kInitrdNameMax) units = kInitrdNameMax;
        const uint8_t *text = reinterpret_cast<const uint8_t *>(rest) + 4;
        for (uint64_t i = 0; i < units; i++) name[i] = unit_at(text, i);
        name[units] = 0;
        (void)fw_free_pool(path);
        return open_volume(fs, volume);
      }
      (void)fw_free_pool(path);
    }
  }

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
  const EFI_STATUS status = fw_handle_protocol(image.device_handle, &fs);
  if (EFI_ERROR(status)) {
    stub_printk("\0013ERROR: Failed to handle fs_proto\n");
    return status;
  }
  return open_volume(fs, volume);
}

// Reads size bytes of file into dst, in pieces of at most chunk bytes.
EFI_STATUS read_file(EFI_FILE_PROTOCOL *file, uint8_t *dst, uint64_t size, uint64_t chunk) {
  while (size) {
    const uint64_t want = size < chunk ? size : chunk;
    UINTN got = want;
    EFI_STATUS status = fw_protocol_call(file, &EFI_FILE_PROTOCOL::Read, &EfiFileProtocol32::Read, &got,
                                         static_cast<void *>(dst));
    // A read that makes no progress before the announced size would never end.
    if (!EFI_ERROR(status) && (got == 0 || got > want)) status = EFI_LOAD_ERROR;
    if (EFI_ERROR(status)) {
      stub_printk("\0013ERROR: Failed to read file\n");
      return status;
    }
    dst += got;
    size -= got;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS stub_load_cmdline_files(const EFI_LOADED_IMAGE_PROTOCOL *image, const char16_t *option,
                                   uint64_t option_bytes, uint64_t soft_limit, uint64_t hard_limit,
                                   uint64_t *load_addr, uint64_t *load_size) {
  const LoadedImageFields fields = stub_loaded_image_fields(image);
  const uint8_t *options = fields.load_options;
  uint32_t options_size = options ? fields.load_options_size : 0;
  stub_load_options_quirk(&options, &options_size);
  const uint64_t units = options ? options_size / 2 : 0;
  const uint64_t option_units = option_bytes / 2;
  const uint64_t chunk = stub_options.nochunk ? UINT64_MAX : kInitrdChunkSize;

  uint64_t addr = 0, total = 0;
  uint64_t allocated = 0;  // the size the pages at addr were allocated for
  EFI_STATUS status = EFI_SUCCESS;
  EFI_FILE_PROTOCOL *volume = nullptr;
  EFI_FILE_PROTOCOL *file = nullptr;

  for (uint64_t start = 0;;) {
    // The next occurrence of the option, with at least one unit after it.
    uint64_t pos = start;
    bool found = false;
    for (; option_units < units && pos < units - option_units; pos++) {
      uint64_t k = 0;
      while (k < option_units && unit_at(options, pos + k) == static_cast<uint16_t>(option[k])) k++;
      if (k == option_units) {
        found = true;
        break;
      }
    }
    if (!found) break;

    uint64_t i = pos + option_units;
    while (i < units && (unit_at(options, i) == '/' || unit_at(options, i) == '\\')) i++;
    CHAR16 name[kInitrdNameMax + 1];
    uint64_t n = 0;
    for (; i < units && n < kInitrdNameMax; i++) {
      const uint16_t c = unit_at(options, i);
      if (c == 0 || c == '\n' || c == ' ') break;
      name[n++] = c;
    }
    name[n] = 0;
    start = i < units ? i + 1 : units;

    status = find_volume(fields, name, &volume);
    if (EFI_ERROR(status)) goto fail;

    for (CHAR16 *c = name; *c; c++)
      if (*c == '/') *c = '\\';
    status = fw_protocol_call(volume, &EFI_FILE_PROTOCOL::Open, &EfiFileProtocol32::Open, &file,
                              static_cast<const CHAR16 *>(name), efi_u64(EFI_FILE_MODE_READ), efi_u64(0));
    if (EFI_ERROR(status)) {
      file = nullptr;
      stub_printk("\0013ERROR: Failed to open file: %ls\n", name);
      goto fail;
    }

    alignas(8) uint8_t info[kFileInfoBufferSize];
    UINTN info_size = sizeof(info);
    status = fw_protocol_call(file, &EFI_FILE_PROTOCOL::GetInfo, &EfiFileProtocol32::GetInfo, &EFI_FILE_INFO::guid,
                              &info_size, static_cast<void *>(info));
    if (EFI_ERROR(status)) {
      stub_printk("\0013ERROR: Failed to get file info\n");
      goto fail;
    }
    uint64_t size;
    memcpy(&size, info + offsetof(EFI_FILE_INFO, FileSize), sizeof(size));
    if (size > UINT64_MAX - EFI_PAGE_SIZE - total) {
      status = EFI_OUT_OF_RESOURCES;
      stub_printk("\0013ERROR: Failed to allocate memory for files\n");
      goto fail;
    }

    if (round_up_page(total + size) > round_up_page(total)) {
      uint64_t new_addr = 0;
      status = EFI_OUT_OF_RESOURCES;
      if (soft_limit < hard_limit) status = stub_allocate_pages(total + size, &new_addr, soft_limit);
      if (status == EFI_OUT_OF_RESOURCES) status = stub_allocate_pages(total + size, &new_addr, hard_limit);
      if (EFI_ERROR(status)) {
        stub_printk("\0013ERROR: Failed to allocate memory for files\n");
        goto fail;
      }
      if (total)
        memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(new_addr)),
               reinterpret_cast<const void *>(static_cast<uintptr_t>(addr)), total);
      stub_free_pages(allocated, addr);
      addr = new_addr;
      allocated = total + size;
    }

    status = read_file(file, reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(addr + total)), size, chunk);
    if (EFI_ERROR(status)) goto fail;
    total += size;

    close_file(file);
    close_file(volume);
    file = volume = nullptr;
  }

  *load_addr = addr;
  *load_size = total;
  return total ? EFI_SUCCESS : EFI_NOT_READY;

fail:
  close_file(file);
  close_file(volume);
  stub_free_pages(allocated, addr);
  return status;
}

EFI_STATUS stub_load_initrd(const EFI_LOADED_IMAGE_PROTOCOL *image, uint64_t soft_limit, uint64_t hard_limit,
                            zorva_efi_initrd **out) {
  if (stub_options.noinitrd) return EFI_SUCCESS;

  uint64_t base = 0, size = 0;
  EFI_DEVICE_PATH *path = reinterpret_cast<EFI_DEVICE_PATH *>(const_cast<InitrdMediaDevicePath *>(&initrd_media_device_path));
  EFI_HANDLE handle = nullptr;
  EFI_LOAD_FILE2_PROTOCOL *load_file = nullptr;
  EFI_STATUS status = fw_locate_device_path(EFI_LOAD_FILE2_PROTOCOL::guid, &path, &handle);
  if (!EFI_ERROR(status)) status = fw_handle_protocol(handle, &load_file);

  if (!EFI_ERROR(status)) {
    UINTN probe = 0;
    status = fw_protocol_call(load_file, &EFI_LOAD_FILE2_PROTOCOL::LoadFile, &EfiLoadFile2Protocol32::LoadFile, path,
                              BOOLEAN{0}, &probe, static_cast<void *>(nullptr));
    // The size probe must be refused for want of room; an empty initrd is an error too.
    if (status != EFI_BUFFER_TOO_SMALL) {
      status = EFI_LOAD_ERROR;
      goto fail;
    }
    size = probe;
    status = stub_allocate_pages(size, &base, hard_limit);
    if (EFI_ERROR(status)) goto fail;
    UINTN loaded = size;
    status = fw_protocol_call(load_file, &EFI_LOAD_FILE2_PROTOCOL::LoadFile, &EfiLoadFile2Protocol32::LoadFile, path,
                              BOOLEAN{0}, &loaded, reinterpret_cast<void *>(static_cast<uintptr_t>(base)));
    if (EFI_ERROR(status)) {
      stub_free_pages(size, base);
      status = EFI_LOAD_ERROR;
      goto fail;
    }
    stub_printk("\0016Loaded initrd from ZORVA_EFI_INITRD_MEDIA_GUID device path\n");
  } else if (status == EFI_NOT_FOUND) {
    if (!image) return EFI_SUCCESS;
    status = stub_load_cmdline_files(image, u"initrd=", 14, soft_limit, hard_limit, &base, &size);
    if (status == EFI_UNSUPPORTED || status == EFI_NOT_READY) return EFI_SUCCESS;
    if (EFI_ERROR(status)) goto fail;
    stub_printk("\0016Loaded initrd from command line option\n");
  } else {
    goto fail;
  }

  if (size && !EFI_ERROR(stub_measure_tagged_event(base, size, STUB_EVENT_INITRD)))
    stub_printk("\0016Measured initrd data into PCR 9\n");

  {
    void *pool = nullptr;
    status = fw_allocate_pool(EfiLoaderData, sizeof(zorva_efi_initrd), &pool);
    if (EFI_ERROR(status)) {
      stub_free_pages(size, base);
      goto fail;
    }
    auto *record = static_cast<zorva_efi_initrd *>(pool);
    record->base = base;
    record->size = size;
    status = fw_install_configuration_table(ZORVA_EFI_INITRD_MEDIA_GUID, record);
    if (EFI_ERROR(status)) {
      (void)fw_free_pool(record);
      stub_free_pages(size, base);
      goto fail;
    }
    *out = record;
  }
  return EFI_SUCCESS;

fail:
  stub_printk("\0013ERROR: Failed to load initrd: 0x%lx\n", status);
  return status;
}

}  // namespace zorva
