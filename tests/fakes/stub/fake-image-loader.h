// LoadImage and UnloadImage as OVMF does them, for FakeFirmware subclasses: the image comes
// from the buffer, or, without one, from the LoadFile2 protocol of the handle whose device
// path is the one given. It must be a PE image the stub's reader accepts (else
// EFI_LOAD_ERROR). With signatures enforced (Secure Boot), an image the verdict refuses is
// loaded all the same and answered with EFI_SECURITY_VIOLATION, so the caller must unload
// it. A loaded image is placed in memory as a loader does and gets a loaded-image protocol.
//
//   class Fw : public fake::FakeImageFirmware {};
//   fw.enforce_signatures = true;      // unsigned files: EFI_SECURITY_VIOLATION
//   EXPECT_EQ(fw.live_images(), 0u);   // everything unloaded again
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "tests/fakes/fake-firmware.h"

namespace fake {

class FakeImageFirmware : public FakeFirmware {
 public:
  ~FakeImageFirmware() override;

  EFI_STATUS LoadImage(BOOLEAN boot_policy, EFI_HANDLE parent, EFI_DEVICE_PATH *path, void *source,
                       UINTN source_size, EFI_HANDLE *image) override;
  EFI_STATUS UnloadImage(EFI_HANDLE image) override;
  // As firmware: the longest device-path prefix among the handles with the protocol.
  EFI_STATUS LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH **path, EFI_HANDLE *device) override;

  bool enforce_signatures = false;
  // Whether a file counts as correctly signed. Default: it has a certificate table.
  std::function<bool(std::span<const uint8_t>)> signature_valid;

  size_t live_images() const { return images_.size(); }
  std::vector<std::vector<uint8_t>> loaded_files;  // every file LoadImage was given or read
  unsigned load_calls = 0, unload_calls = 0;

 private:
  struct Image {
    std::vector<uint8_t> memory;
    EFI_LOADED_IMAGE_PROTOCOL protocol{};
    EFI_HANDLE handle = nullptr;
  };
  std::vector<std::unique_ptr<Image>> images_;
};

// Whether a PE file's certificate-table entry has a non-zero size (false for non-PE data).
bool pe_file_has_certificate_table(std::span<const uint8_t> file);

}  // namespace fake
