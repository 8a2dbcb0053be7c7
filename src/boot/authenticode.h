// The Authenticode image digest of a PE file (SHA-256), and lookups of SHA-256 entries in
// EFI signature lists (the dbx and MokListX variables).
//
// API summary
//   pe_buffer_authenticode_sha256(buf, size, digest)  what a signer signs of this file.
//   signature_list_has_sha256(data, size, digest)      listed, not listed, or malformed.
//   compare_sections_by_raw_offset(a, b)               section headers by PointerToRawData.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "efi/efi.h"
#include "fundamental/pe-format.h"
#include "fundamental/sha256.h"

namespace corvane {

// The UEFI signature type of a SHA-256 hash entry: a 16-byte owner GUID, then the hash.
inline constexpr EFI_GUID EFI_CERT_SHA256_GUID = {0xc1c41626, 0x504c, 0x4092, {0xac, 0xa9, 0x41, 0xf9, 0x36, 0x93, 0x43, 0x28}};
inline constexpr uint32_t EFI_CERT_SHA256_SIGNATURE_SIZE = 16 + SHA256_DIGEST_SIZE;
// SignatureType, SignatureListSize, SignatureHeaderSize, SignatureSize.
inline constexpr size_t EFI_SIGNATURE_LIST_HEADER_SIZE = 28;

// The revocation list of the firmware (dbx).
inline constexpr EFI_GUID EFI_IMAGE_SECURITY_DATABASE_GUID = {0xd719b2cb, 0x3d3a, 0x4596, {0xa3, 0xbc, 0xda, 0xd0, 0x0e, 0x67, 0x65, 0x6f}};

// The image is hashed as signers do: the headers without CheckSum and the certificate-table
// entry, the sections in file order, then what follows them short of the certificate table.
// EFI_LOAD_ERROR for headers that do not pass the checks of pe_section_table_from_base, a
// certificate-table entry beyond SizeOfHeaders, a section beyond the buffer, or fewer bytes
// after the sections than the certificate table claims.
[[nodiscard]] EFI_STATUS pe_buffer_authenticode_sha256(std::span<const uint8_t> file,
                                                       uint8_t ret_digest[SHA256_DIGEST_SIZE]);

enum class SignatureListMatch { not_listed, listed, malformed };

// Walks consecutive EFI_SIGNATURE_LIST records. Data that is not a whole number of
// well-formed lists (a list size below the header or past the end, a header size past the
// list, a body that is not whole signatures, trailing bytes) is malformed, whatever else it
// lists. An empty list lists nothing.
SignatureListMatch signature_list_has_sha256(std::span<const uint8_t> data, const uint8_t digest[SHA256_DIGEST_SIZE]);

// -1, 0 or 1 as a's PointerToRawData is below, equal to or above b's.
int compare_sections_by_raw_offset(const PeSectionHeader *a, const PeSectionHeader *b);

}  // namespace corvane
