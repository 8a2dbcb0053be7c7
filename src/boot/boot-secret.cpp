#include "boot/boot-secret.h"

#include "boot/efi-efivars.h"
#include "boot/efi-files.h"
#include "boot/efi-log.h"
#include "boot/efi-string.h"
#include "boot/pe.h"
#include "boot/random-seed.h"
#include "boot/stub-variables.h"
#include "boot/util.h"
#include "fundamental/memory-util.h"
#include "fundamental/sha256.h"
#include "fundamental/string-util.h"

namespace corvane {

namespace {

constexpr UINT32 BOOT_SECRET_ATTRIBUTES = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr const char16_t *MIXIN_PATH = u"\\loader\\boot-secret-mixin";

// Owner of 32 secret bytes: wiped when it goes.
struct SecretHalf {
  uint8_t bytes[SHA256_DIGEST_SIZE] = {};
  SecretHalf() = default;
  SecretHalf(const SecretHalf &) = delete;
  SecretHalf &operator=(const SecretHalf &) = delete;
  ~SecretHalf() { explicit_bzero_safe(bytes, sizeof(bytes)); }
};

void hash_table(Sha256Ctx *ctx, const char *label, size_t label_size, const zorva_efi_random_seed *table) {
  sha256_init_ctx(ctx);
  sha256_process_bytes(label, label_size, ctx);
  sha256_process_bytes(&table->size, sizeof(table->size), ctx);  // its 4 stored bytes
  sha256_process_bytes(table->bits, table->size, ctx);
}

// The variable half, made from the seed table when it does not exist yet.
EFI_STATUS acquire_efivar_secret(zorva_efi_random_seed *table, SecretHalf *half) {
  uint8_t *data = nullptr;
  size_t size = 0;
  uint32_t attributes = 0;
  EFI_STATUS err = efivar_get_raw(LOADER_VENDOR_GUID, u"LoaderBootSecret", &attributes, &data, &size);
  if (EFI_ERROR(err)) {
    log_debug(err, "Failed to read LoaderBootSecret EFI variable: %m");
    if (err != EFI_NOT_FOUND) return err;

    SecretHalf fresh;
    random_seed_make_secret(table, fresh.bytes);
    err = RT->SetVariable(u"LoaderBootSecret", &LOADER_VENDOR_GUID, BOOT_SECRET_ATTRIBUTES, sizeof(fresh.bytes),
                          fresh.bytes);
    if (EFI_ERROR(err)) return log_debug(err, "Failed to set boot secret EFI variable: %m");
    memcpy(half->bytes, fresh.bytes, sizeof(half->bytes));
    return EFI_SUCCESS;
  }

  // The read buffer is wiped whatever it held.
  err = EFI_SUCCESS;
  if (size != SHA256_DIGEST_SIZE)
    err = log_debug(EFI_PROTOCOL_ERROR, "Unexpected size of BootSecret EFI variable, ignoring.");
  else if ((attributes & 7) != BOOT_SECRET_ATTRIBUTES)
    err = log_debug(EFI_PROTOCOL_ERROR, "Unexpected attributes of BootSecret EFI variable, ignoring.");
  else
    memcpy(half->bytes, data, sizeof(half->bytes));
  explicit_bzero_safe(data, size);
  free(data);
  return err;
}

EFI_STATUS setup_secret_mixin(EFI_FILE *file, zorva_efi_random_seed *table, SecretHalf *mixin) {
  SecretHalf fresh;
  random_seed_make_secret(table, fresh.bytes);
  UINTN n = sizeof(fresh.bytes);
  EFI_STATUS err = file->Write(file, &n, fresh.bytes);
  if (EFI_ERROR(err)) return log_debug(err, "Failed to write secret mixin file: %m");
  if (n != sizeof(fresh.bytes)) return log_debug(EFI_LOAD_ERROR, "Short write while writing secret mixin file: %m");
  err = file->Flush(file);
  if (EFI_ERROR(err)) return log_debug(err, "Failed to flush secret mixin file: %m");
  memcpy(mixin->bytes, fresh.bytes, sizeof(mixin->bytes));
  return EFI_SUCCESS;
}

// The file half: its first 32 bytes, or 32 new ones written into an empty file.
EFI_STATUS acquire_secret_mixin(EFI_FILE *root, zorva_efi_random_seed *table, SecretHalf *mixin) {
  FileHandle file;
  bool writable = true;
  EFI_STATUS err = root->Open(root, file.out(), MIXIN_PATH,
                              EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (IN_SET(err, EFI_DEVICE_ERROR, EFI_WRITE_PROTECTED, EFI_ACCESS_DENIED)) {
    writable = false;
    err = root->Open(root, file.out(), MIXIN_PATH, EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR(err)) return log_debug(err, "Failed to read the boot secret mixin file '%ls': %m", MIXIN_PATH);
  } else if (EFI_ERROR(err)) {
    return log_debug(err, "Failed to access the boot secret mixin file '%ls': %m", MIXIN_PATH);
  }

  EFI_FILE_INFO *raw = nullptr;
  err = get_file_info(file.get(), &raw);
  PoolPtr<EFI_FILE_INFO> info(raw);
  if (EFI_ERROR(err)) return log_debug(err, "Failed to get boot secret mixin file '%ls' info: %m", MIXIN_PATH);

  const uint64_t size = info->FileSize;
  if (size == 0 && writable) {
    if (info->Attribute & EFI_FILE_READ_ONLY)
      return log_debug(EFI_WRITE_PROTECTED,
                       "Boot secret mixin file '%ls' is marked read-only, not initializing it.", MIXIN_PATH);
    return setup_secret_mixin(file.get(), table, mixin);
  }
  if (size < SHA256_DIGEST_SIZE)
    return log_debug(EFI_PROTOCOL_ERROR, "Boot secret mixin file '%ls' is too short %lu < %u", MIXIN_PATH, size,
                     unsigned(SHA256_DIGEST_SIZE));

  UINTN n = SHA256_DIGEST_SIZE;
  SecretHalf read;
  err = file->Read(file.get(), &n, read.bytes);
  if (EFI_ERROR(err)) return log_debug(err, "Failed to read boot secret mixin file '%ls': %m", MIXIN_PATH);
  if (n != SHA256_DIGEST_SIZE)
    return log_debug(EFI_PROTOCOL_ERROR, "Unexpected size from Read(): %zu != %zu", size_t(n),
                     size_t(SHA256_DIGEST_SIZE));
  memcpy(mixin->bytes, read.bytes, sizeof(mixin->bytes));
  return EFI_SUCCESS;
}

// The first IMAGE_ID of .osrel, else its last ID, else "zorva"; a new 8-bit string.
char *pick_id(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *osrel) {
  PoolPtr<char> text(osrel && osrel->memory_size != 0 ? pe_section_to_str8(loaded_image, osrel) : xstrndup8("", 0));
  PoolPtr<char> id;
  size_t pos = 0;
  char *key = nullptr, *value = nullptr;
  while (line_get_key_value(text.get(), &pos, &key, &value)) {
    if (strncmp8(key, "IMAGE_ID", SIZE_MAX) == 0) return xstrndup8(value, SIZE_MAX);
    if (strncmp8(key, "ID", SIZE_MAX) == 0) id.reset(xstrndup8(value, SIZE_MAX));
  }
  return id ? id.release() : xstrndup8("zorva", SIZE_MAX);
}

}  // namespace

void random_seed_evolve(zorva_efi_random_seed *seed_table) {
  assert_se(seed_table->size >= SHA256_DIGEST_SIZE);
  Sha256Ctx ctx;
  hash_table(&ctx, BOOT_SECRET_EVOLVE_LABEL, sizeof(BOOT_SECRET_EVOLVE_LABEL) - 1, seed_table);
  sha256_finish_ctx(&ctx, seed_table->bits);
  explicit_bzero_safe(&ctx, sizeof(ctx));
}

void random_seed_make_secret(zorva_efi_random_seed *seed_table, uint8_t out[32]) {
  assert_se(seed_table);
  Sha256Ctx ctx;
  hash_table(&ctx, BOOT_SECRET_MAKE_LABEL, sizeof(BOOT_SECRET_MAKE_LABEL) - 1, seed_table);
  sha256_finish_ctx(&ctx, out);
  explicit_bzero_safe(&ctx, sizeof(ctx));
  random_seed_evolve(seed_table);
}

EFI_STATUS prepare_boot_secret(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *osrel,
                               uint8_t secret[32]) {
  assert_se(loaded_image);
  assert_se(secret);
  if (!loaded_image->DeviceHandle) return EFI_SUCCESS;

  FileHandle root;
  EFI_STATUS err = open_volume(loaded_image->DeviceHandle, root.out());
  if (EFI_ERROR(err)) return err;

  zorva_efi_random_seed *table = random_seed_find_table();
  if (!table) return log_debug(EFI_NOT_FOUND, "No random seed available, not creating a boot secret.");
  if (table->size < SHA256_DIGEST_SIZE)
    return log_debug(EFI_NOT_FOUND, "Random seed is available, but too short.");

  SecretHalf efivar_half, mixin;
  err = acquire_efivar_secret(table, &efivar_half);
  if (EFI_ERROR(err)) return err;
  err = acquire_secret_mixin(root.get(), table, &mixin);
  if (EFI_ERROR(err)) return err;

  PoolPtr<char> id(pick_id(loaded_image, osrel));
  const size_t id_size = strlen8(id.get());
  uint8_t id_size_le[8];
  for (int i = 0; i < 8; i++) id_size_le[i] = uint8_t(uint64_t(id_size) >> (8 * i));

  Sha256Ctx ctx;
  sha256_init_ctx(&ctx);
  sha256_process_bytes(BOOT_SECRET_DERIVE_LABEL, sizeof(BOOT_SECRET_DERIVE_LABEL) - 1, &ctx);
  sha256_process_bytes(efivar_half.bytes, sizeof(efivar_half.bytes), &ctx);
  sha256_process_bytes(mixin.bytes, sizeof(mixin.bytes), &ctx);
  sha256_process_bytes(id_size_le, sizeof(id_size_le), &ctx);
  sha256_process_bytes(id.get(), id_size, &ctx);
  sha256_finish_ctx(&ctx, secret);
  explicit_bzero_safe(&ctx, sizeof(ctx));
  return EFI_SUCCESS;
}

}  // namespace corvane
