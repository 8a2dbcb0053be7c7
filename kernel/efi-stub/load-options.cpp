#include "kernel/efi-stub/load-options.h"

#include "kernel/boot/char-class.h"
#include "kernel/boot/format.h"
#include "kernel/boot/memory-ops.h"
#include "kernel/efi-stub/efi-call.h"
#include "kernel/efi-stub/printk.h"
#include "kernel/efi-stub/tpm-measure.h"

namespace zorva {

namespace {

constexpr uint32_t kLoadOptionAttributesMask = 0xffffe0f6;  // bits outside 0x1f09
constexpr uint32_t kDescriptionOffset = 6;

uint16_t unit_at(const uint8_t *p, size_t i) { return static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)); }

bool is_high_surrogate(uint16_t c) { return (c & 0xfc00) == 0xd800; }
bool is_low_surrogate(uint16_t c) { return (c & 0xfc00) == 0xdc00; }

}  // namespace

bool stub_load_options_warned;

int64_t stub_load_option_payload_offset(const uint8_t *options, uint32_t size) {
  if (!options || size <= 5) return -1;
  uint32_t attributes;
  memcpy(&attributes, options, 4);
  if (attributes & kLoadOptionAttributesMask) return -1;
  const uint32_t path_length = static_cast<uint32_t>(options[4] | (options[5] << 8));

  // Description: NUL-terminated UTF-16 from offset 6.
  uint32_t pos = kDescriptionOffset;
  for (;;) {
    if (size - pos < 2) return -1;
    const uint16_t c = static_cast<uint16_t>(options[pos] | (options[pos + 1] << 8));
    pos += 2;
    if (c == 0) break;
  }

  // The file-path list: nodes of at least 4 bytes within the rest, up to an end node,
  // spanning exactly path_length bytes.
  const uint32_t path_start = pos;
  for (;;) {
    if (size - pos < 4) return -1;
    const uint8_t type = options[pos];
    const uint8_t subtype = options[pos + 1];
    const uint32_t length = static_cast<uint32_t>(options[pos + 2] | (options[pos + 3] << 8));
    if (length < 4 || length > size - pos) return -1;
    pos += length;
    if ((type == 0x7f || type == 0xff) && subtype == 0xff) break;
  }
  if (pos - path_start != path_length) return -1;
  return pos;
}

void stub_load_options_quirk(const uint8_t **options, uint32_t *size) {
  const int64_t offset = stub_load_option_payload_offset(*options, *size);
  if (offset < 0) return;
  if (!stub_load_options_warned) {
    stub_load_options_warned = true;
    stub_printk("\0014WARNING: [Firmware Bug]: LoadOptions is an EFI_LOAD_OPTION descriptor\n");
    stub_printk("\0014WARNING: [Firmware Bug]: Using OptionalData as a workaround\n");
  }
  const uint32_t left = *size - static_cast<uint32_t>(offset);
  *options = left ? *options + offset : nullptr;
  *size = left;
}

CommandLineLength stub_cmdline_utf8_length(const uint8_t *units, size_t count) {
  size_t n = 0, cut = 0;
  bool quoted = false;
  for (size_t i = 0; i < count; i++) {
    const uint16_t c = unit_at(units, i);
    if (c == 0 || c == '\n') break;
    if (c < 0x80) {
      if (c == '"')
        quoted = !quoted;
      else if (!quoted && char_is_space(static_cast<char>(c)))
        cut = n;
      n += 1;
    } else if (c < 0x800) {
      n += 2;
    } else if (is_high_surrogate(c)) {
      if (i + 1 == count) break;  // half of a pair: left out
      if (is_low_surrogate(unit_at(units, i + 1))) {
        n += 4;
        i++;
      } else {
        n += 3;  // becomes U+FFFD
      }
    } else {
      n += 3;
    }
    if (n > kCommandLineMax) return {cut, true};
  }
  return {n, false};
}

char *stub_utf16_options_to_cmdline(const uint8_t *options, uint32_t size) {
  if (!options) size = 0;
  const CommandLineLength len = stub_cmdline_utf8_length(options, size / 2);
  if (len.truncated)
    stub_printk("\0013ERROR: Command line is too long: truncated to %d bytes\n", static_cast<int>(len.bytes));

  void *pool = nullptr;
  if (EFI_ERROR(fw_allocate_pool(EfiLoaderData, len.bytes + 1, &pool))) return nullptr;
  char *cmdline = static_cast<char *>(pool);
  if (len.bytes == 0) {
    cmdline[0] = '\0';
    return cmdline;
  }

  // The formatting engine reads char16_t: hand it an aligned copy when the units are not.
  const char16_t *text = reinterpret_cast<const char16_t *>(options);
  void *aligned = nullptr;
  if (reinterpret_cast<uintptr_t>(options) & 1) {
    const size_t bytes = size & ~1u;
    if (EFI_ERROR(fw_allocate_pool(EfiLoaderData, bytes, &aligned))) {
      (void)fw_free_pool(cmdline);
      return nullptr;
    }
    memcpy(aligned, options, bytes);
    text = static_cast<const char16_t *>(aligned);
  }
  stub_snprintf(cmdline, len.bytes + 1, "%.*ls", static_cast<int>(len.bytes), text);
  if (aligned) (void)fw_free_pool(aligned);
  return cmdline;
}

char *stub_convert_cmdline(const EFI_LOADED_IMAGE_PROTOCOL *image) {
  const LoadedImageFields fields = stub_loaded_image_fields(image);
  const uint8_t *options = fields.load_options;
  uint32_t size = options ? fields.load_options_size : 0;

  // The options are measured as they came, before any reinterpretation.
  if (size) (void)stub_measure_tagged_event(reinterpret_cast<uintptr_t>(options), size, STUB_EVENT_LOAD_OPTIONS);
  stub_load_options_quirk(&options, &size);
  return stub_utf16_options_to_cmdline(options, size);
}

}  // namespace zorva
