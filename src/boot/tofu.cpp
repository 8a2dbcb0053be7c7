// Trust on first use of unsigned add-ons: the token, the record variable, the decisions
// per add-on, the revocation test and the published outcome.
#include "boot/tofu.h"

#include "boot/authenticode.h"
#include "boot/console-key.h"
#include "boot/efi-efivars.h"
#include "boot/efi-log.h"
#include "boot/efi-string.h"
#include "boot/secure-boot.h"
#include "boot/shim.h"
#include "boot/stub-variables.h"
#include "boot/util.h"

namespace corvane {

namespace {

bool token_char_valid(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
         ch == '_' || ch == '-';
}

bool token_valid(const char *token) {
  size_t n = strnlen8(token, TOFU_TOKEN_MAX + 1);
  if (n == 0 || n > TOFU_TOKEN_MAX) return false;
  for (size_t i = 0; i < n; i++)
    if (!token_char_valid(token[i])) return false;
  return true;
}

void sha256_of(std::span<const uint8_t> file, uint8_t digest[SHA256_DIGEST_SIZE]) {
  Sha256Ctx ctx;
  sha256_init_ctx(&ctx);
  sha256_process_bytes(file.data(), file.size(), &ctx);
  sha256_finish_ctx(&ctx, digest);
}

bool hash_recorded(const TofuContext *c, const uint8_t digest[SHA256_DIGEST_SIZE]) {
  for (size_t i = 0; i < c->n_hashes; i++)
    if (memcmp(c->hashes[i], digest, SHA256_DIGEST_SIZE) == 0) return true;
  return false;
}

void drop_hashes(TofuContext *c) {
  free(c->hashes);
  c->hashes = nullptr;
  c->n_hashes = 0;
}

}  // namespace

char *profile_tofu_token(const char *text, size_t size) {
  if (!text || size == 0) return nullptr;

  PoolPtr<char> copy(xstrndup8(text, size));
  PoolPtr<char> token;
  size_t pos = 0;
  char *key = nullptr, *value = nullptr;
  while (line_get_key_value(copy.get(), &pos, &key, &value))
    if (strncmp8(key, "TOFU", SIZE_MAX) == 0) token.reset(value[0] ? xstrndup8(value, SIZE_MAX) : nullptr);

  if (!token) return nullptr;
  if (!token_valid(token.get())) {
    log_error(EFI_INVALID_PARAMETER,
              "TOFU= token of the UKI profile must consist of 1..%u letters, digits, '.', '_' and '-', ignoring: %s",
              static_cast<unsigned>(TOFU_TOKEN_MAX), token.get());
    return nullptr;
  }
  return token.release();
}

void tofu_setup(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *sections, TofuContext *c) {
  assert_se(loaded_image);
  assert_se(sections);
  assert_se(c);

  const SectionExtent &profile = sections[UKI_SECTION_PROFILE];
  const char *text = section_present(profile)
                         ? static_cast<const char *>(loaded_image->ImageBase) + profile.memory_offset
                         : nullptr;
  c->token = profile_tofu_token(text, profile.memory_size);
  if (!c->token) {
    c->state = TOFU_STATE_NONE;
    return;
  }
  if (!secure_boot_enabled()) {
    log_debug(EFI_SUCCESS, "Secure Boot is disabled, not trusting addons on first use.");
    c->state = TOFU_STATE_NONE;
    return;
  }

  c->variable = xasprintf("StubTofuRecord-%s", c->token);
  (void)efivar_get_raw(EFI_IMAGE_SECURITY_DATABASE_GUID, u"dbx", nullptr, &c->dbx, &c->dbx_size);
  (void)efivar_get_raw(SHIM_LOCK_PROTOCOL::guid, u"MokListX", nullptr, &c->moklistx, &c->moklistx_size);

  EFI_STATUS err = read_record(c);
  if (err == EFI_NOT_FOUND) {
    log_debug(err, "No TOFU record for token '%s' yet, enrolling unsigned addons on this boot.", c->token);
    c->state = TOFU_STATE_ENROLLING;
  } else if (EFI_ERROR(err)) {
    drop_hashes(c);
    c->state = TOFU_STATE_DAMAGED;
  } else {
    log_debug(EFI_SUCCESS, "TOFU record for token '%s' lists %zu addons.", c->token, c->n_hashes);
    c->state = TOFU_STATE_VERIFIED;
  }
}

EFI_STATUS read_record(TofuContext *c) {
  assert_se(c->variable);
  assert_se(c->token);

  uint32_t attributes = 0;
  uint8_t *raw = nullptr;
  size_t size = 0;
  EFI_STATUS err = efivar_get_raw(LOADER_VENDOR_GUID, c->variable, &attributes, &raw, &size);
  if (err == EFI_NOT_FOUND) return err;
  if (EFI_ERROR(err))
    return log_error(err, "Failed to read TOFU record EFI variable, not trusting any unsigned addon: %m");
  PoolPtr<uint8_t> data(raw);

  constexpr UINT32 ACCESS_MASK =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if ((attributes & ACCESS_MASK) != TOFU_RECORD_ATTRIBUTES)
    return log_error(EFI_PROTOCOL_ERROR,
                     "TOFU record EFI variable has unexpected attributes, not trusting any unsigned addon.");
  if (size < TOFU_RECORD_HEADER_SIZE)
    return log_error(EFI_PROTOCOL_ERROR, "TOFU record EFI variable is too short, not trusting any unsigned addon.");
  uint32_t magic;
  memcpy(&magic, data.get(), sizeof(magic));
  if (magic != TOFU_RECORD_MAGIC || data[4] != TOFU_RECORD_VERSION)
    return log_error(EFI_PROTOCOL_ERROR,
                     "TOFU record EFI variable has unexpected magic or version, not trusting any unsigned addon.");
  if (data[5] || data[6] || data[7])
    return log_error(EFI_PROTOCOL_ERROR,
                     "TOFU record EFI variable has unexpected flags, not trusting any unsigned addon.");
  size_t body = size - TOFU_RECORD_HEADER_SIZE;
  if (body % SHA256_DIGEST_SIZE != 0 || body / SHA256_DIGEST_SIZE > TOFU_MAX_HASHES)
    return log_error(EFI_PROTOCOL_ERROR,
                     "TOFU record EFI variable has unexpected size, not trusting any unsigned addon.");

  drop_hashes(c);
  c->n_hashes = body / SHA256_DIGEST_SIZE;
  if (c->n_hashes > 0) {
    c->hashes = static_cast<uint8_t(*)[SHA256_DIGEST_SIZE]>(xmalloc(body));
    memcpy(c->hashes, data.get() + TOFU_RECORD_HEADER_SIZE, body);
  }
  return EFI_SUCCESS;
}

EFI_STATUS write_record(TofuContext *c) {
  assert_se(c->variable);
  assert_se(c->token);
  assert_se(c->hashes || c->n_hashes == 0);

  size_t size = TOFU_RECORD_HEADER_SIZE + c->n_hashes * SHA256_DIGEST_SIZE;
  PoolPtr<uint8_t> record(xnew<uint8_t>(size));
  memset(record.get(), 0, TOFU_RECORD_HEADER_SIZE);
  uint32_t magic = TOFU_RECORD_MAGIC;
  memcpy(record.get(), &magic, sizeof(magic));
  record[4] = TOFU_RECORD_VERSION;
  if (c->n_hashes) memcpy(record.get() + TOFU_RECORD_HEADER_SIZE, c->hashes, size - TOFU_RECORD_HEADER_SIZE);
  return RT->SetVariable(c->variable, &LOADER_VENDOR_GUID, TOFU_RECORD_ATTRIBUTES, size, record.get());
}

bool addon_revoked(const TofuContext *c, std::span<const uint8_t> file, const char16_t *path) {
  uint8_t digest[SHA256_DIGEST_SIZE];
  if (EFI_ERROR(pe_buffer_authenticode_sha256(file, digest))) {
    log_error(EFI_LOAD_ERROR, "Unable to calculate Authenticode hash of addon '%ls', not trusting it: %m", path);
    return true;
  }

  SignatureListMatch in_dbx = signature_list_has_sha256({c->dbx, c->dbx_size}, digest);
  SignatureListMatch in_moklistx = signature_list_has_sha256({c->moklistx, c->moklistx_size}, digest);
  if (in_dbx == SignatureListMatch::listed || in_moklistx == SignatureListMatch::listed) {
    log_error(EFI_SECURITY_VIOLATION, "Addon '%ls' is revoked by its hash in dbx or MokListX, not trusting it.", path);
    return true;
  }
  // A list we cannot read might revoke it: refuse rather than guess.
  if (in_dbx == SignatureListMatch::malformed || in_moklistx == SignatureListMatch::malformed) {
    log_error(EFI_SECURITY_VIOLATION, "dbx or MokListX is malformed, not trusting addon '%ls'.", path);
    return true;
  }
  return false;
}

void tofu_enroll(TofuContext *c, std::span<const uint8_t> file, const char16_t *path) {
  assert_se(c);
  assert_se(path);

  if (c->state != TOFU_STATE_ENROLLING) return;
  if (addon_revoked(c, file, path)) return;

  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_of(file, digest);
  if (hash_recorded(c, digest)) return;
  if (c->n_hashes >= TOFU_MAX_HASHES) {
    log_error(EFI_OUT_OF_RESOURCES, "Too many unsigned addons to trust on first use, not trusting '%ls'.", path);
    return;
  }

  c->hashes = static_cast<uint8_t(*)[SHA256_DIGEST_SIZE]>(
      xrealloc(c->hashes, c->n_hashes * SHA256_DIGEST_SIZE, (c->n_hashes + 1) * SHA256_DIGEST_SIZE));
  memcpy(c->hashes[c->n_hashes++], digest, SHA256_DIGEST_SIZE);

  (void)set_console_graphics_mode(false);
  PoolPtr<char16_t> hex(bytes_to_hex16(digest, 8));
  printf_console("Found unsigned addon '%ls' to trust on first use (SHA256 %ls...).\n", path, hex.get());
}

void tofu_commit(TofuContext *c) {
  assert_se(c);

  if (c->not_all_addons_seen)
    log_error(EFI_SUCCESS, "Could not look at every addon, addons not seen on this boot are never trusted on first use.");
  else if (c->no_full_directory_access)
    log_info(EFI_SUCCESS,
             "Boot loader provides no access to all addon directories, addons not seen on this boot are never "
             "trusted on first use.");

  EFI_STATUS err = write_record(c);
  if (EFI_ERROR(err)) {
    log_error(err, "Failed to write TOFU record, not trusting any unsigned addon on this boot: %m");
    drop_hashes(c);
    c->state = TOFU_STATE_INCOMPLETE;
    return;
  }
  log_debug(EFI_SUCCESS, "Wrote TOFU record for token '%s' with %zu addons.", c->token, c->n_hashes);
  c->state = TOFU_STATE_ENROLLED;

  if (c->n_hashes > 0) {
    printf_console("Trusting %zu unsigned addon(s) on first use from now on.\n", c->n_hashes);
    (void)console_key_read(CONSOLE_KEY_TIMEOUT_2S, nullptr);
  }
}

bool tofu_check(TofuContext *c, std::span<const uint8_t> file, const char16_t *path) {
  assert_se(c);
  assert_se(path);

  if (c->state != TOFU_STATE_ENROLLED && c->state != TOFU_STATE_VERIFIED) {
    log_error(EFI_SECURITY_VIOLATION,
              "Addon '%ls' is not signed, and no addons are trusted on first use on this boot, ignoring.", path);
    return false;
  }
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_of(file, digest);
  if (!hash_recorded(c, digest)) {
    log_error(EFI_SECURITY_VIOLATION, "Addon '%ls' is not signed and not trusted on first use, ignoring.", path);
    return false;
  }
  return !addon_revoked(c, file, path);
}

void tofu_accept(TofuContext *c, const char16_t *path) {
  assert_se(c);
  assert_se(path);
  log_debug(EFI_SUCCESS, "Addon '%ls' is not signed, but trusted on first use.", path);
  size_t n = (strlen16(path) + 1) * sizeof(char16_t);
  c->accepted_addons = static_cast<uint8_t *>(xrealloc(c->accepted_addons, c->accepted_addons_size,
                                                       c->accepted_addons_size + n));
  memcpy(c->accepted_addons + c->accepted_addons_size, path, n);
  c->accepted_addons_size += n;
}

const char16_t *tofu_state_name(TofuState state) {
  static constexpr const char16_t *names[] = {nullptr, u"incomplete", u"enrolled", u"verified", u"incomplete",
                                             u"damaged"};
  return state < sizeof(names) / sizeof(names[0]) ? names[state] : nullptr;
}

void tofu_publish(TofuContext *c) {
  assert_se(c);
  if (c->state == TOFU_STATE_NONE) return;
  if (c->state == TOFU_STATE_ENROLLING) c->state = TOFU_STATE_INCOMPLETE;
  (void)efivar_set_str16(LOADER_VENDOR_GUID, u"StubTofuState", tofu_state_name(c->state));
  if (c->accepted_addons_size != 0)
    (void)efivar_set_raw(LOADER_VENDOR_GUID, u"StubTofuAddons", c->accepted_addons, c->accepted_addons_size);
}

void tofu_context_free(TofuContext *c) {
  assert_se(c);
  free(c->token);
  free(c->variable);
  drop_hashes(c);
  free(c->dbx);
  free(c->moklistx);
  free(c->accepted_addons);
  *c = TofuContext{};
}

}  // namespace corvane
