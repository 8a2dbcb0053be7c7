#include "boot/console.h"

#include "boot/device-path-util.h"
#include "boot/efi-log.h"
#include "boot/efi-string.h"
#include "boot/util.h"
#include "efi/graphics-output.h"
#include "efi/pci-io.h"

namespace corvane {

namespace {

constexpr const char16_t *SERIAL_CONSOLE_ENTRIES[] = {
    u"console=uart,io,0x3f8",
    u"console=uart,io,0x2f8",
    u"console=uart,io,0x3e8",
    u"console=uart,io,0x2e8",
};

// The path's text for a debug message: the firmware's rendering, or an empty text.
char16_t *path_text(const EFI_DEVICE_PATH *dp) {
  char16_t *text = nullptr;
  if (EFI_ERROR(device_path_to_str(dp, &text)) || !text) return xstrndup16(u"", SIZE_MAX);
  return text;
}

EFI_STATUS serial_index_from_text_outputs(uint32_t *ret_index) {
  EFI_HANDLE *handles = nullptr;
  UINTN n_handles = 0;
  EFI_STATUS err = BS->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::guid, nullptr, &n_handles,
                                          &handles);
  if (EFI_ERROR(err)) return log_debug(EFI_NOT_FOUND, "Failed to enumerate text output handles.");
  PoolPtr<EFI_HANDLE> owned(handles);

  bool found = false;
  uint32_t index = 0;
  for (size_t i = 0; i < n_handles; i++) {
    EFI_DEVICE_PATH *dp = nullptr;
    if (EFI_ERROR(handle_protocol(handles[i], &dp)) || !dp) continue;

    PoolPtr<char16_t> text(path_text(dp));
    log_debug(EFI_SUCCESS, "Text output handle %zu device path: %ls", i, text.get());

    uint32_t uid = 0;
    if (EFI_ERROR(device_path_find_pnp0501_uid(dp, &uid))) continue;
    log_debug(EFI_SUCCESS, "Text output handle %zu is a serial console (port index %u).", i, uid);

    if (found && uid != index)
      return log_debug(EFI_NOT_FOUND,
                       "Multiple serial consoles with different port indices found, cannot determine which one to use.");
    found = true;
    index = uid;
  }

  if (!found) return log_debug(EFI_NOT_FOUND, "No serial console found among text output handles.");
  *ret_index = index;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS find_serial_console_index(uint32_t *ret_index) {
  assert_se(ret_index);

  EFI_DEVICE_PATH *dp = nullptr;
  if (ST->ConsoleOutHandle && !EFI_ERROR(handle_protocol(ST->ConsoleOutHandle, &dp)) && dp) {
    PoolPtr<char16_t> text(path_text(dp));
    log_debug(EFI_SUCCESS, "ConOut device path: %ls", text.get());
    uint32_t uid = 0;
    if (EFI_ERROR(device_path_find_pnp0501_uid(dp, &uid)))
      return log_debug(EFI_NOT_FOUND, "ConOut device path does not contain a PNP0501 UART node.");
    log_debug(EFI_SUCCESS, "ConOut is a serial console (port index %u).", uid);
    *ret_index = uid;
    return EFI_SUCCESS;
  }

  // A console splitter has no device path of its own: look at what it splits to.
  log_debug(EFI_SUCCESS, "ConOut handle has no device path, enumerating text output handles...");
  return serial_index_from_text_outputs(ret_index);
}

bool has_virtio_console_pci_device() {
  EFI_HANDLE *handles = nullptr;
  UINTN n_handles = 0;
  EFI_STATUS err = BS->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL::guid, nullptr, &n_handles, &handles);
  if (EFI_ERROR(err)) {
    log_debug(err, "Failed to locate PCI I/O protocol handles, assuming no VirtIO console: %m");
    return false;
  }
  PoolPtr<EFI_HANDLE> owned(handles);
  if (n_handles == 0) {
    log_debug(EFI_SUCCESS, "No PCI devices found, not scanning for VirtIO console.");
    return false;
  }
  log_debug(EFI_SUCCESS, "Found %zu PCI devices, scanning for VirtIO console...", static_cast<size_t>(n_handles));

  size_t n_consoles = 0;
  for (size_t i = 0; i < n_handles; i++) {
    EFI_PCI_IO_PROTOCOL *pci = nullptr;
    if (EFI_ERROR(handle_protocol(handles[i], &pci)) || !pci) continue;

    uint16_t ids[2] = {};  // vendor id, device id: the first two words of configuration space
    if (EFI_ERROR(pci->Pci.Read(pci, EfiPciIoWidthUint16, 0, 2, ids))) continue;
    log_debug(EFI_SUCCESS, "PCI device %zu: vendor=%04x device=%04x", i, static_cast<unsigned>(ids[0]),
              static_cast<unsigned>(ids[1]));

    if (ids[0] == VIRTIO_PCI_VENDOR_ID && ids[1] == VIRTIO_CONSOLE_PCI_DEVICE_ID && ++n_consoles > 1) {
      log_debug(EFI_SUCCESS,
                "There is more than one VirtIO console PCI device, cannot determine which one is the console.");
      return false;
    }
  }

  if (n_consoles == 0) {
    log_debug(EFI_SUCCESS, "No VirtIO console PCI device found.");
    return false;
  }
  log_debug(EFI_SUCCESS, "Found exactly one VirtIO console PCI device.");
  return true;
}

const char16_t *serial_console_entry(uint32_t index) {
  return index < sizeof(SERIAL_CONSOLE_ENTRIES) / sizeof(SERIAL_CONSOLE_ENTRIES[0]) ? SERIAL_CONSOLE_ENTRIES[index]
                                                                                     : nullptr;
}

bool has_graphics_output() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = nullptr;
  EFI_STATUS err = locate_protocol(&gop);
  if (EFI_ERROR(err)) {
    log_debug(err, "No EFI Graphics Output Protocol found: %m");
    return false;
  }
  log_debug(EFI_SUCCESS, "EFI Graphics Output Protocol found.");
  return true;
}

size_t detect_console_entries(const char16_t *ret_entries[CONSOLE_ENTRIES_MAX]) {
  size_t n = 0;
  uint32_t index = 0;
  if (!EFI_ERROR(find_serial_console_index(&index)) && serial_console_entry(index))
    ret_entries[n++] = serial_console_entry(index);
  if (has_virtio_console_pci_device()) ret_entries[n++] = u"console=hvc0";

  if (n == 0) {
    log_debug(EFI_SUCCESS, "No serial or VirtIO console found, not adding console= to kernel command line.");
    return 0;
  }
  if (has_graphics_output()) ret_entries[n++] = u"console=tty0";
  return n;
}

}  // namespace corvane
