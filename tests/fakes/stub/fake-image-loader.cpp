/*
 * Turns a caller's buffer, or the bytes a LoadFile2 handle yields, into an image record with its
 * own memory and an installed loaded-image protocol. LoadImage settles on the file bytes first,
 * then checks the section table, then places the image, and asks about the signature last. The
 * records sit in one list that UnloadImage searches by handle, so a handle is accepted there once.
 */
#include "tests/fakes/stub/fake-image-loader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "boot/pe.h"
#include "efi/load-file.h"
#include "tests/fakes/fake-files.h"
#include "tests/pe-builder/pe-builder.h"

namespace fake {

namespace {

// Counts the bytes of a device path with its end node: a 20-byte node and the 4-byte end give 24.
// An end-of-instance node does not stop the walk. A length below 4, the size of a node header,
// gives 0; a length of 0 would otherwise hold the loop on one node forever.
size_t device_path_size(const EFI_DEVICE_PATH *dp) {
  const auto *start = reinterpret_cast<const uint8_t *>(dp);
  const auto *p = start;
  for (;;) {
    const auto *node = reinterpret_cast<const EFI_DEVICE_PATH *>(p);
    uint16_t length = device_path_node_length(node);
    if (length < 4) return 0;
    p += length;
    if (node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return static_cast<size_t>(p - start);
  }
}

// The file behind a LoadFile2 handle whose device path equals path.
EFI_STATUS read_through_load_file2(FakeFirmware &fw, EFI_DEVICE_PATH *path, std::vector<uint8_t> &out) {
  size_t size = device_path_size(path);
  if (size == 0) return EFI_INVALID_PARAMETER;
  UINTN n = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(fw.LocateHandleBuffer(ByProtocol, &EFI_LOAD_FILE2_PROTOCOL::guid, nullptr, &n, &handles)))
    return EFI_NOT_FOUND;
  EFI_STATUS result = EFI_NOT_FOUND;
  for (UINTN i = 0; i < n; i++) {
    void *dp = nullptr, *lf = nullptr;
    if (EFI_ERROR(fw.HandleProtocol(handles[i], &EFI_DEVICE_PATH::guid, &dp))) continue;
    // Comparing the sizes first keeps memcmp from reading past a shorter path.
    if (device_path_size(static_cast<EFI_DEVICE_PATH *>(dp)) != size || std::memcmp(dp, path, size) != 0) continue;
    if (EFI_ERROR(fw.HandleProtocol(handles[i], &EFI_LOAD_FILE2_PROTOCOL::guid, &lf))) continue;
    auto *proto = static_cast<EFI_LOAD_FILE2_PROTOCOL *>(lf);
    UINTN want = 0;
    // A null buffer of size 0 only asks for the size. An answer other than EFI_BUFFER_TOO_SMALL
    // becomes the result as it is.
    result = proto->LoadFile(proto, path, false, &want, nullptr);
    if (result != EFI_BUFFER_TOO_SMALL) break;
    out.resize(want);
    result = proto->LoadFile(proto, path, false, &want, out.data());
    // Trims the buffer to the count the second call left in want.
    out.resize(want);
    break;
  }
  fw.FreePool(handles);
  return result;
}

}  // namespace

bool pe_file_has_certificate_table(std::span<const uint8_t> file) {
  bool has = false;
  return !file.empty() && !EFI_ERROR(corvane::pe_buffer_has_signature(file, &has)) && has;
}

FakeImageFirmware::~FakeImageFirmware() = default;

EFI_STATUS FakeImageFirmware::LoadImage(BOOLEAN, EFI_HANDLE parent, EFI_DEVICE_PATH *path, void *source,
                                        UINTN source_size, EFI_HANDLE *image) {
  load_calls++;
  if (!parent || !image || (!source && !path)) return EFI_INVALID_PARAMETER;
  std::vector<uint8_t> file;
  if (source) {
    file.assign(static_cast<uint8_t *>(source), static_cast<uint8_t *>(source) + source_size);
  } else {
    EFI_STATUS s = read_through_load_file2(*this, path, file);
    if (EFI_ERROR(s)) return s;
  }
  // Recorded before the section table is checked, so files refused with EFI_LOAD_ERROR are listed
  // too.
  loaded_files.push_back(file);

  const corvane::PeSectionHeader *table = nullptr;
  size_t n = 0;
  if (EFI_ERROR(corvane::pe_section_table_from_base(file, &table, &n, nullptr)))
    return EFI_LOAD_ERROR;

  // The record lives on the heap because the protocol's address is handed out and must not move
  // when images_ grows.
  auto img = std::make_unique<Image>();
  img->memory = pe_builder::load(file);
  img->protocol.ImageBase = img->memory.data();
  img->protocol.ImageSize = img->memory.size();
  img->protocol.ParentHandle = parent;
  img->handle = install(&img->protocol);
  *image = img->handle;
  images_.push_back(std::move(img));

  bool valid = signature_valid ? signature_valid(file) : pe_file_has_certificate_table(file);
  return enforce_signatures && !valid ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
}

EFI_STATUS FakeImageFirmware::UnloadImage(EFI_HANDLE image) {
  unload_calls++;
  for (auto it = images_.begin(); it != images_.end(); ++it) {
    if ((*it)->handle != image) continue;
    // The protocol is part of the record, so it is uninstalled before erase frees it.
    EXPECT_EQ(UninstallProtocolInterface(image, &EFI_LOADED_IMAGE_PROTOCOL::guid, &(*it)->protocol), EFI_SUCCESS);
    images_.erase(it);
    return EFI_SUCCESS;
  }
  ADD_FAILURE() << "UnloadImage of a handle LoadImage did not give out";
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS FakeImageFirmware::LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH **path,
                                               EFI_HANDLE *device) {
  return locate_device_path(*this, protocol, path, device);
}

}  // namespace fake
