// Trust on first use of unsigned add-ons. A profile names a token ("TOFU=" in .profile);
// on the first boot under Secure Boot with that token the SHA-256 digests of the unsigned
// add-ons in the stub's own add-on directories are recorded in a non-volatile variable,
// and from then on an unsigned add-on is used only when its digest is recorded and its
// Authenticode hash is not revoked by dbx or MokListX.
//
// API summary
//   TofuState, TofuContext, TOFU_RECORD_*    the state of one boot and the record layout.
//   profile_tofu_token(text, size)           the token of a .profile text, or null.
//   tofu_setup(loaded_image, sections, &c)    the first state: none, enrolling, verified
//                                            or damaged.
//   read_record(&c) / write_record(&c)        the StubTofuRecord-<token> variable.
//   tofu_enroll(&c, file, path)               records one unsigned add-on while enrolling.
//   tofu_commit(&c)                           writes the record; announces and waits.
//   tofu_check(&c, file, path)                whether an unsigned add-on may be used.
//   tofu_accept(&c, path)                     notes an add-on used on first-use trust.
//   addon_revoked(&c, file, path)             its Authenticode hash is revoked (or unknown).
//   tofu_publish(&c)                          StubTofuState and StubTofuAddons.
//   tofu_context_free(&c)                     releases what the context owns.
// Every failure means fewer add-ons are trusted, never more, and none stops the boot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "efi/efi.h"
#include "fundamental/sha256.h"
#include "fundamental/uki.h"

namespace corvane {

enum TofuState : uint32_t {
  TOFU_STATE_NONE = 0,        // no token, or Secure Boot off
  TOFU_STATE_ENROLLING = 1,   // no record yet: this boot enrols
  TOFU_STATE_ENROLLED = 2,    // the record was written on this boot
  TOFU_STATE_VERIFIED = 3,    // an existing record is used
  TOFU_STATE_INCOMPLETE = 4,  // the record could not be written
  TOFU_STATE_DAMAGED = 5,     // the record exists but is unreadable or invalid
};

inline constexpr size_t TOFU_TOKEN_MAX = 64;
inline constexpr size_t TOFU_MAX_HASHES = 64;
inline constexpr uint32_t TOFU_RECORD_MAGIC = 0x55464f54;  // "TOFU"
inline constexpr uint8_t TOFU_RECORD_VERSION = 1;
inline constexpr size_t TOFU_RECORD_HEADER_SIZE = 8;  // magic, version, three zero flag bytes
inline constexpr UINT32 TOFU_RECORD_ATTRIBUTES = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// One per boot, zeroed before tofu_setup; everything it points to is owned.
struct TofuContext {
  TofuState state;
  char *token;
  char16_t *variable;              // "StubTofuRecord-<token>"
  bool not_all_addons_seen;        // a directory or file could not be read while enrolling
  bool no_full_directory_access;   // some add-on directory is out of reach altogether
  uint8_t (*hashes)[SHA256_DIGEST_SIZE];
  size_t n_hashes;
  uint8_t *dbx;
  size_t dbx_size;
  uint8_t *moklistx;
  size_t moklistx_size;
  uint8_t *accepted_addons;        // UTF-16 paths, each with its NUL, one after the other
  size_t accepted_addons_size;
};

// The last "TOFU=" line wins; an empty value clears. A token outside 1..64 of letters,
// digits, ".", "_" and "-" is logged and none is returned.
char *profile_tofu_token(const char *text, size_t size);

void tofu_setup(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *sections, TofuContext *c);

// EFI_NOT_FOUND when there is no record (silently); EFI_PROTOCOL_ERROR for a record with
// wrong attributes, size, magic, version or flags; else the firmware's status.
[[nodiscard]] EFI_STATUS read_record(TofuContext *c);
[[nodiscard]] EFI_STATUS write_record(TofuContext *c);

void tofu_enroll(TofuContext *c, std::span<const uint8_t> file, const char16_t *path);
void tofu_commit(TofuContext *c);
bool tofu_check(TofuContext *c, std::span<const uint8_t> file, const char16_t *path);
void tofu_accept(TofuContext *c, const char16_t *path);
bool addon_revoked(const TofuContext *c, std::span<const uint8_t> file, const char16_t *path);

// The name StubTofuState gets for a state (null for none).
const char16_t *tofu_state_name(TofuState state);
// Nothing for state none; a state still enrolling is published as incomplete.
void tofu_publish(TofuContext *c);
void tofu_context_free(TofuContext *c);

}  // namespace corvane
