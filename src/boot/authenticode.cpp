// The Authenticode SHA-256 of a PE file, and SHA-256 entries of EFI signature lists.
#include "boot/authenticode.h"

#include "boot/pe.h"
#include "boot/util.h"
#include "fundamental/sort.h"

namespace corvane {

namespace {

template <class T>
T read_at(const uint8_t *base, size_t offset) {
  T v;
  __builtin_memcpy(&v, base + offset, sizeof(v));
  return v;
}

// Offsets from e_lfanew: CheckSum and SizeOfHeaders are at the same place in PE32 and PE32+.
constexpr size_t PE_SIZE_OF_HEADERS = 0x54;
constexpr size_t PE_CHECKSUM = 0x58;
constexpr size_t PE32_DATA_DIRECTORIES = 24 + 96;
constexpr size_t PE32PLUS_DATA_DIRECTORIES = 24 + 112;

}  // namespace

int compare_sections_by_raw_offset(const PeSectionHeader *a, const PeSectionHeader *b) {
  uint32_t x = a->PointerToRawData, y = b->PointerToRawData;
  return x < y ? -1 : x > y ? 1 : 0;
}

EFI_STATUS pe_buffer_authenticode_sha256(std::span<const uint8_t> file, uint8_t ret_digest[SHA256_DIGEST_SIZE]) {
  const uint8_t *buf = file.data();
  const size_t size = file.size();

  const PeSectionHeader *table = nullptr;
  size_t n_table = 0;
  if (EFI_ERROR(pe_section_table_from_base(file, &table, &n_table, nullptr))) return EFI_LOAD_ERROR;

  // The headers passed, so e_lfanew leaves room for a whole PE32+ header.
  const uint64_t lfanew = read_at<uint32_t>(buf, offsetof(DosHeader, e_lfanew));
  const uint16_t magic = read_at<uint16_t>(buf, lfanew + offsetof(PeHeader64, OptionalHeader));
  const uint64_t directories =
      lfanew + (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC ? PE32_DATA_DIRECTORIES : PE32PLUS_DATA_DIRECTORIES);
  const uint64_t cert_entry = directories + IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(PeDataDirectory);
  const uint64_t cert_entry_end = cert_entry + sizeof(PeDataDirectory);
  const uint64_t size_of_headers = read_at<uint32_t>(buf, lfanew + PE_SIZE_OF_HEADERS);
  if (size_of_headers > size || cert_entry_end > size_of_headers) return EFI_LOAD_ERROR;
  const uint32_t cert_size = read_at<uint32_t>(buf, cert_entry + offsetof(PeDataDirectory, Size));

  Sha256Ctx ctx;
  sha256_init_ctx(&ctx);
  sha256_process_bytes(buf, lfanew + PE_CHECKSUM, &ctx);
  sha256_process_bytes(buf + lfanew + PE_CHECKSUM + 4, cert_entry - (lfanew + PE_CHECKSUM + 4), &ctx);
  sha256_process_bytes(buf + cert_entry_end, size_of_headers - cert_entry_end, &ctx);

  PoolPtr<const PeSectionHeader *> sorted(xnew<const PeSectionHeader *>(n_table));
  for (size_t i = 0; i < n_table; i++) sorted[i] = table + i;
  sort_pointer_array(sorted.get(), n_table, compare_sections_by_raw_offset);

  uint64_t hashed = size_of_headers;
  for (size_t i = 0; i < n_table; i++) {
    const uint64_t raw_size = sorted[i]->SizeOfRawData, raw_offset = sorted[i]->PointerToRawData;
    if (raw_size == 0) continue;
    if (raw_offset > size || raw_size > size - raw_offset) return EFI_LOAD_ERROR;
    sha256_process_bytes(buf + raw_offset, raw_size, &ctx);
    hashed += raw_size;
  }

  // What follows the sections, up to the certificate table at the end of the file.
  if (hashed < size) {
    if (size - hashed < cert_size) return EFI_LOAD_ERROR;
    sha256_process_bytes(buf + hashed, size - hashed - cert_size, &ctx);
  }

  sha256_finish_ctx(&ctx, ret_digest);
  return EFI_SUCCESS;
}

SignatureListMatch signature_list_has_sha256(std::span<const uint8_t> data, const uint8_t digest[SHA256_DIGEST_SIZE]) {
  assert_se(digest);
  const uint8_t *p = data.data();
  size_t size = data.size();
  bool listed = false;

  while (size > 0) {
    if (size < EFI_SIGNATURE_LIST_HEADER_SIZE) return SignatureListMatch::malformed;
    const EFI_GUID type = read_at<EFI_GUID>(p, 0);
    const uint64_t list_size = read_at<uint32_t>(p, 16);
    const uint64_t header_size = read_at<uint32_t>(p, 20);
    const uint64_t signature_size = read_at<uint32_t>(p, 24);
    if (list_size < EFI_SIGNATURE_LIST_HEADER_SIZE || list_size > size) return SignatureListMatch::malformed;
    if (header_size > list_size - EFI_SIGNATURE_LIST_HEADER_SIZE) return SignatureListMatch::malformed;
    const uint64_t body = list_size - EFI_SIGNATURE_LIST_HEADER_SIZE - header_size;
    if (body != 0 && (signature_size == 0 || body % signature_size != 0)) return SignatureListMatch::malformed;

    if (type == EFI_CERT_SHA256_GUID && signature_size == EFI_CERT_SHA256_SIGNATURE_SIZE) {
      const uint8_t *entry = p + EFI_SIGNATURE_LIST_HEADER_SIZE + header_size;
      for (uint64_t k = 0; k < body / signature_size; k++, entry += signature_size)
        if (memcmp(entry + sizeof(EFI_GUID), digest, SHA256_DIGEST_SIZE) == 0) listed = true;
    }
    p += list_size;
    size -= list_size;
  }
  return listed ? SignatureListMatch::listed : SignatureListMatch::not_listed;
}

}  // namespace corvane
