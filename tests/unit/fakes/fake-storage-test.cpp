// The fake disk and the fake file system's writable mode behave as OVMF's drivers do where
// the code under test relies on it.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/fakes/fake-disk.h"
#include "tests/fakes/fake-files.h"
#include "tests/fakes/firmware-fixture.h"

namespace {

class FakeStorage : public fake::FirmwareFixture<fake::DiskFirmware> {};

TEST_F(FakeStorage, DiskReadsWithinTheMediaOnly) {
  std::vector<uint8_t> image(4096);
  for (size_t i = 0; i < image.size(); i++) image[i] = uint8_t(i);
  fake::FakeDisk disk(image);
  // 4096 bytes make eight blocks of 512, numbered 0 to 7.
  EXPECT_EQ(disk.media.LastBlock, 7u);
  EFI_DISK_IO_PROTOCOL *io = disk.disk_io();
  uint8_t buf[16];
  // 4090 + 6 ends exactly at the media's last byte; one byte more is refused whole rather than
  // shortened.
  EXPECT_EQ(io->ReadDisk(io, 1, 4090, 6, buf), EFI_SUCCESS);
  EXPECT_EQ(buf[0], uint8_t(4090));
  EXPECT_EQ(io->ReadDisk(io, 1, 4090, 7, buf), EFI_INVALID_PARAMETER);
  // The second argument is the media ID. The disk answers to 1, so 2 stands for a medium that has
  // been swapped.
  EXPECT_EQ(io->ReadDisk(io, 2, 0, 1, buf), EFI_MEDIA_CHANGED);
  // The failing offset is inside the media, so the error comes from the script and not from the
  // range check.
  disk.failing_offsets = {512};
  EXPECT_EQ(io->ReadDisk(io, 1, 512, 1, buf), EFI_DEVICE_ERROR);
  disk.media.MediaPresent = 0;
  EXPECT_EQ(io->ReadDisk(io, 1, 0, 1, buf), EFI_NO_MEDIA);

  UINT32 crc = 0;
  EXPECT_EQ(fw.CalculateCrc32("123456789", 9, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, 0xcbf43926u);  // the CRC-32 check value
}

TEST_F(FakeStorage, WritableVolumeCreatesWritesAndFlushes) {
  fake::FakeFileSystem fs;
  fs.writable = true;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs = fs.protocol();
  EFI_FILE_PROTOCOL *root = nullptr, *dir = nullptr, *file = nullptr, *ro = nullptr;
  ASSERT_EQ(sfs->OpenVolume(sfs, &root), EFI_SUCCESS);
  constexpr UINT64 RWC = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  // Create mode makes the last path component, not its parents.
  EXPECT_EQ(root->Open(root, &file, u"\\missing\\f", RWC, 0), EFI_NOT_FOUND);  // no parent
  ASSERT_EQ(root->Open(root, &dir, u"\\loader", RWC, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  ASSERT_EQ(dir->Open(dir, &file, u"seed", RWC, 0), EFI_SUCCESS);
  UINTN n = 4;
  EXPECT_EQ(file->Write(file, &n, "abcd"), EFI_SUCCESS);
  // Written data stays in memory until Flush or Close, so on_disk is still empty here. This lets
  // tests notice code that forgets to flush.
  EXPECT_FALSE(fs.find(u"\\loader\\seed")->on_disk.has_value());
  EXPECT_EQ(file->Flush(file), EFI_SUCCESS);
  EXPECT_EQ(*fs.find(u"\\loader\\seed")->on_disk, (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
  // Four bytes written at position 2 replace "cd" and extend the file from 4 to 6 bytes.
  EXPECT_EQ(file->SetPosition(file, 2), EFI_SUCCESS);
  // The count is both input and output, so it is set again before each write.
  n = 4;
  EXPECT_EQ(file->Write(file, &n, "WXYZ"), EFI_SUCCESS);
  EXPECT_EQ(file->Close(file), EFI_SUCCESS);  // closing writes back too
  EXPECT_EQ(*fs.find(u"\\loader\\seed")->on_disk, (std::vector<uint8_t>{'a', 'b', 'W', 'X', 'Y', 'Z'}));

  ASSERT_EQ(root->Open(root, &ro, u"\\loader\\seed", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  n = 1;
  EXPECT_EQ(ro->Write(ro, &n, "x"), EFI_ACCESS_DENIED);
  EXPECT_EQ(ro->Close(ro), EFI_SUCCESS);
  // The file's own attribute refuses write access although the volume is writable and the mode has
  // no create bit.
  fs.find(u"\\loader\\seed")->attribute = EFI_FILE_READ_ONLY;
  EXPECT_EQ(root->Open(root, &ro, u"\\loader\\seed", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0),
            EFI_ACCESS_DENIED);

  alignas(8) uint8_t info[64];
  UINTN size = sizeof(info);
  ASSERT_EQ(root->GetInfo(root, &EFI_FILE_SYSTEM_INFO::guid, &size, info), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(info)->ReadOnly, 0);
  // Takes effect on the volume that is already open: the info changes and creating a file fails.
  fs.writable = false;
  ASSERT_EQ(root->GetInfo(root, &EFI_FILE_SYSTEM_INFO::guid, &size, info), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(info)->ReadOnly, 1);
  EXPECT_EQ(root->Open(root, &file, u"\\loader\\other", RWC, 0), EFI_WRITE_PROTECTED);
  EXPECT_EQ(dir->Close(dir), EFI_SUCCESS);
  EXPECT_EQ(root->Close(root), EFI_SUCCESS);
}

}  // namespace
