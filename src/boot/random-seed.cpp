#include "boot/random-seed.h"

#include "boot/config-table.h"
#include "boot/efi-efivars.h"
#include "boot/efi-files.h"
#include "boot/efi-log.h"
#include "boot/part-discovery.h"
#include "boot/secure-boot.h"
#include "boot/stub-variables.h"
#include "boot/util.h"
#include "efi/block-io.h"
#include "fundamental/memory-util.h"
#include "fundamental/sha256.h"

namespace corvane {

namespace {

constexpr size_t SEED_FILE_MAX = 32 * 1024;
constexpr size_t FS_INFO_INITIAL_SIZE = SIZE_OF_EFI_FILE_SYSTEM_INFO + 256 * sizeof(CHAR16);  // 548

// Failures that a write-protected or absent medium gives are only worth a debug message.
int io_level(EFI_STATUS err) {
  return IN_SET(err, EFI_DEVICE_ERROR, EFI_WRITE_PROTECTED, EFI_ACCESS_DENIED) ? LOG_DEBUG : LOG_ERR;
}

// Everything secret one refresh holds; the destructor wipes it all and frees the buffers.
struct SeedState {
  Sha256Ctx hash;
  uint8_t rng[RANDOM_SEED_SIZE] = {};
  uint8_t base[SHA256_DIGEST_SIZE] = {};
  uint8_t file_seed[SHA256_DIGEST_SIZE] = {};
  uint8_t *token = nullptr;
  size_t token_size = 0;
  uint8_t *contents = nullptr;
  size_t contents_size = 0;

  SeedState() { sha256_init_ctx(&hash); }
  SeedState(const SeedState &) = delete;
  SeedState &operator=(const SeedState &) = delete;
  ~SeedState() {
    explicit_bzero_safe(&hash, sizeof(hash));
    explicit_bzero_safe(rng, sizeof(rng));
    explicit_bzero_safe(base, sizeof(base));
    explicit_bzero_safe(file_seed, sizeof(file_seed));
    explicit_bzero_safe(token, token_size);
    free(token);
    explicit_bzero_safe(contents, contents_size);
    free(contents);
  }

  void add(const void *p, size_t n) { sha256_process_bytes(p, n, &hash); }
  // Sizes go in as 64-bit little-endian numbers.
  void add_size(uint64_t n) {
    uint8_t le[8];
    for (int i = 0; i < 8; i++) le[i] = uint8_t(n >> (8 * i));
    add(le, sizeof(le));
  }
};

// Step 1: a read-only volume is left alone; not knowing counts as writable.
bool volume_is_read_only(EFI_FILE *root) {
  size_t size = FS_INFO_INITIAL_SIZE;
  PoolPtr<EFI_FILE_SYSTEM_INFO> info(static_cast<EFI_FILE_SYSTEM_INFO *>(xmalloc(size)));
  UINTN n = size;
  EFI_STATUS err = root->GetInfo(root, &EFI_FILE_SYSTEM_INFO::guid, &n, info.get());
  if (err == EFI_BUFFER_TOO_SMALL) {
    info.reset(static_cast<EFI_FILE_SYSTEM_INFO *>(xmalloc(n)));
    err = root->GetInfo(root, &EFI_FILE_SYSTEM_INFO::guid, &n, info.get());
  }
  if (EFI_ERROR(err)) {
    log_debug(err, "Failed to determine if volume is read-only, assuming not: %m");
    return false;
  }
  return info->ReadOnly;
}

// Step 2: a seed file marked read-only means its owner wants it kept.
bool random_seed_file_read_only(EFI_FILE *root) {
  FileHandle file;
  EFI_STATUS err = root->Open(root, file.out(), u"\\loader\\random-seed", EFI_FILE_MODE_READ, 0);
  if (err == EFI_NOT_FOUND) return false;
  if (EFI_ERROR(err)) {
    log_debug(err, "Failed to open random seed file for reading, ignoring: %m");
    return false;
  }
  EFI_FILE_INFO *raw = nullptr;
  err = get_file_info(file.get(), &raw);
  PoolPtr<EFI_FILE_INFO> info(raw);
  if (EFI_ERROR(err)) {
    log_debug(err, "Failed to get file info of random seed file, ignoring: %m");
    return false;
  }
  return (info->Attribute & EFI_FILE_READ_ONLY) != 0;
}

EFI_STATUS acquire_rng(uint8_t *out) {
  EFI_RNG_PROTOCOL *rng = nullptr;
  EFI_STATUS err = locate_protocol(&rng);
  if (EFI_ERROR(err) || !rng) return EFI_NOT_FOUND;
  err = rng->GetRNG(rng, nullptr, RANDOM_SEED_SIZE, out);
  if (EFI_ERROR(err) && err != EFI_NOT_READY) log_warning(err, "Failed to acquire RNG data, proceeding without: %m");
  return err;
}

// The per-system token: null with size 0 when there is none (or an empty one).
void acquire_system_token(uint8_t **ret, size_t *ret_size) {
  uint8_t *token = nullptr;
  size_t size = 0;
  EFI_STATUS err = efivar_get_raw(LOADER_VENDOR_GUID, u"LoaderSystemToken", nullptr, &token, &size);
  if (EFI_ERROR(err)) {
    if (err != EFI_NOT_FOUND) log_error(err, "Failed to read LoaderSystemToken EFI variable: %m");
    return;
  }
  if (size == 0) {
    free(token);
    log_error(EFI_NOT_FOUND, "System token too short, ignoring.");
    return;
  }
  *ret = token;
  *ret_size = size;
}

// The file's and the table's seeds both come from the one base hash, told apart by a label byte.
constexpr uint8_t SEED_LABEL_FILE = 0x00, SEED_LABEL_TABLE = 0x01;

void derive_seed(const uint8_t base[SHA256_DIGEST_SIZE], uint8_t label, uint8_t out[SHA256_DIGEST_SIZE]) {
  Sha256Ctx derive;
  sha256_init_ctx(&derive);
  sha256_process_bytes(base, SHA256_DIGEST_SIZE, &derive);
  sha256_process_bytes(&label, 1, &derive);
  sha256_finish_ctx(&derive, out);
  explicit_bzero_safe(&derive, sizeof(derive));
}

// Writes all of buf at the current position and flushes.
bool write_and_flush(EFI_FILE *file, const void *buf, size_t size) {
  UINTN n = size;
  EFI_STATUS err = file->Write(file, &n, buf);
  if (EFI_ERROR(err)) {
    log_full(err, io_level(err), "Failed to write random seed file: %m");
    return false;
  }
  if (n != size) {
    log_error(EFI_PROTOCOL_ERROR, "Short write on random seed file.");
    return false;
  }
  err = file->Flush(file);
  if (EFI_ERROR(err)) {
    log_full(err, io_level(err), "Failed to flush random seed file: %m");
    return false;
  }
  return true;
}

// Step 7: the seed file, open for writing. Hashes its size and contents, or the size 0 for
// a file that is new or too short to use; *contents_read tells which.
EFI_STATUS open_seed_file(EFI_FILE *root, bool seeded, SeedState *s, FileHandle *ret_file, bool *contents_read) {
  FileHandle file;
  EFI_STATUS err =
      root->Open(root, file.out(), u"\\loader\\random-seed", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (err == EFI_NOT_FOUND && seeded) {
    FileHandle dir;
    err = root->Open(root, dir.out(), u"\\loader", EFI_FILE_MODE_READ, 0);
    if (err == EFI_NOT_FOUND)
      err = root->Open(root, dir.out(), u"\\loader",
                       EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, EFI_FILE_DIRECTORY);
    if (EFI_ERROR(err)) return log_full(err, io_level(err), "Failed to open or create loader directory: %m");
    err = dir->Open(dir.get(), file.out(), u"random-seed",
                    EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
    if (EFI_ERROR(err)) return log_full(err, io_level(err), "Failed to open random seed file: %m");
    s->add_size(0);
    *contents_read = false;
    *ret_file = std::move(file);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(err))
    return log_full(err, err == EFI_NOT_FOUND ? LOG_DEBUG : io_level(err), "Failed to open random seed file: %m");

  EFI_FILE_INFO *raw = nullptr;
  err = get_file_info(file.get(), &raw);
  PoolPtr<EFI_FILE_INFO> info(raw);
  if (EFI_ERROR(err)) return log_error(err, "Failed to get file info for random seed: %m");
  if (info->Attribute & EFI_FILE_READ_ONLY)
    return log_debug(EFI_ACCESS_DENIED, "Random seed file is read-only, not updating random seed.");

  const uint64_t size = info->FileSize;
  if (size < RANDOM_SEED_SIZE) {
    s->add_size(0);
    *contents_read = false;
    *ret_file = std::move(file);
    return EFI_SUCCESS;
  }
  if (size > SEED_FILE_MAX) return log_error(EFI_INVALID_PARAMETER, "Random seed file is too large.");

  s->contents = static_cast<uint8_t *>(xmalloc(size));
  s->contents_size = size;
  UINTN n = size;
  err = file->Read(file.get(), &n, s->contents);
  if (EFI_ERROR(err)) return log_error(err, "Failed to read random seed file: %m");
  if (n != size) {
    explicit_bzero_safe(s->contents, n);
    return log_error(EFI_PROTOCOL_ERROR, "Short read on random seed file.");
  }
  s->add_size(size);
  s->add(s->contents, size);
  explicit_bzero_safe(s->contents, size);
  err = file->SetPosition(file.get(), 0);
  if (EFI_ERROR(err)) return log_error(err, "Failed to seek to beginning of random seed file: %m");
  *contents_read = true;
  *ret_file = std::move(file);
  return EFI_SUCCESS;
}

}  // namespace

zorva_efi_random_seed *random_seed_find_table() {
  return static_cast<zorva_efi_random_seed *>(find_configuration_table(RANDOM_SEED_TABLE_GUID));
}

EFI_STATUS partition_open(const EFI_GUID &type, EFI_HANDLE device, EFI_FILE **ret_root) {
  EFI_DEVICE_PATH *found = nullptr;
  EFI_STATUS err = find_device(type, device, &found);
  if (EFI_ERROR(err)) return err;
  PoolPtr<EFI_DEVICE_PATH> path(found);
  EFI_DEVICE_PATH *remaining = path.get();
  EFI_HANDLE partition = nullptr;
  err = BS->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL::guid, &remaining, &partition);
  if (EFI_ERROR(err)) return err;
  return open_volume(partition, ret_root);
}

void process_random_seed(EFI_FILE *root) {
  assert_se(root);

  if (volume_is_read_only(root)) {
    log_debug(EFI_SUCCESS, "Volume is read-only, not updating random seed.");
    return;
  }
  if (random_seed_file_read_only(root)) {
    log_debug(EFI_SUCCESS, "Random seed file is read-only, not updating random seed.");
    return;
  }

  SeedState s;
  s.add(RANDOM_SEED_LABEL, sizeof(RANDOM_SEED_LABEL) - 1);

  // Whatever a boot loader or the firmware left, mixed in whatever its size.
  zorva_efi_random_seed *old_table = random_seed_find_table();
  bool seeded = false;
  if (old_table) {
    s.add_size(old_table->size);
    s.add(old_table->bits, old_table->size);
    seeded = old_table->size >= RANDOM_SEED_SIZE;
  } else {
    s.add_size(0);
  }

  if (!EFI_ERROR(acquire_rng(s.rng))) {
    s.add_size(RANDOM_SEED_SIZE);
    s.add(s.rng, RANDOM_SEED_SIZE);
    seeded = true;
  } else {
    // Without any firmware randomness, Secure Boot trusts nothing else to seed from.
    if (!seeded && secure_boot_enabled()) return;
    s.add_size(0);
  }

  acquire_system_token(&s.token, &s.token_size);
  if (!seeded && s.token_size < RANDOM_SEED_SIZE) return;
  s.add_size(s.token_size);
  s.add(s.token, s.token_size);
  explicit_bzero_safe(s.token, s.token_size);

  FileHandle file;
  bool contents_read = false;
  if (EFI_ERROR(open_seed_file(root, seeded, &s, &file, &contents_read))) return;

  uint64_t counter = 0;
  EFI_STATUS err = BS->GetNextMonotonicCount(&counter);
  if (EFI_ERROR(err)) {
    if (!seeded) {
      log_error(err, "Failed to acquire UEFI monotonic counter: %m");
      return;
    }
    counter = 0;
  }
  s.add_size(sizeof(counter));
  s.add(&counter, sizeof(counter));

  EFI_TIME now{};
  if (!EFI_ERROR(RT->GetTime(&now, nullptr))) {
    s.add_size(sizeof(now));
    s.add(&now, sizeof(now));
  } else {
    s.add_size(0);
  }

  sha256_finish_ctx(&s.hash, s.base);
  derive_seed(s.base, SEED_LABEL_FILE, s.file_seed);

  // The file first: a seed that does not reach the disk must not reach the table either.
  if (contents_read && s.contents_size > RANDOM_SEED_SIZE) {
    err = file->SetPosition(file.get(), RANDOM_SEED_SIZE);
    if (EFI_ERROR(err)) {
      log_error(err, "Failed to seek to offset of random seed file: %m");
      return;
    }
    if (!write_and_flush(file.get(), s.contents, s.contents_size - RANDOM_SEED_SIZE)) return;
    err = file->SetPosition(file.get(), 0);
    if (EFI_ERROR(err)) {
      log_error(err, "Failed to seek to beginning of random seed file: %m");
      return;
    }
  }
  if (!write_and_flush(file.get(), s.file_seed, sizeof(s.file_seed))) return;

  void *pool = nullptr;
  err = BS->AllocatePool(EfiACPIReclaimMemory, sizeof(zorva_efi_random_seed) + RANDOM_SEED_SIZE, &pool);
  if (EFI_ERROR(err)) {
    log_error(err, "Failed to allocate EFI table for random seed: %m");
    return;
  }
  auto *table = static_cast<zorva_efi_random_seed *>(pool);
  table->size = RANDOM_SEED_SIZE;
  derive_seed(s.base, SEED_LABEL_TABLE, table->bits);

  err = BS->InstallConfigurationTable(&RANDOM_SEED_TABLE_GUID, table);
  if (EFI_ERROR(err)) {
    log_error(err, "Failed to install EFI table for random seed: %m");
    explicit_bzero_safe(table, sizeof(*table) + RANDOM_SEED_SIZE);
    (void)BS->FreePool(table);
    return;
  }

  if (old_table) {
    explicit_bzero_safe(old_table->bits, old_table->size);
    old_table->size = 0;
    (void)BS->FreePool(old_table);
  }
}

void refresh_random_seed(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image) {
  assert_se(loaded_image);
  if (!loaded_image->DeviceHandle) return;

  uint8_t *features = nullptr;
  size_t size = 0;
  if (!EFI_ERROR(efivar_get_raw(LOADER_VENDOR_GUID, u"LoaderFeatures", nullptr, &features, &size))) {
    uint64_t value = 0;
    if (size == sizeof(value)) memcpy(&value, features, sizeof(value));
    free(features);
    if (size == sizeof(value) && (value & LOADER_FEATURE_RANDOM_SEED)) return;
  }

  FileHandle root;
  if (EFI_ERROR(partition_open(ESP_GUID, loaded_image->DeviceHandle, root.out()))) return;
  process_random_seed(root.get());
}

}  // namespace corvane
