#include "boot/device-path-util.h"

#include <span>

#include "boot/printf.h"
#include "fundamental/string-util.h"

namespace corvane {

namespace {

constexpr size_t DEVICE_PATH_MAX_NODE = 0xffff;

std::span<const uint8_t> node_payload(const EFI_DEVICE_PATH *dp) {
  return {reinterpret_cast<const uint8_t *>(dp) + sizeof(EFI_DEVICE_PATH),
          device_path_node_length(dp) - sizeof(EFI_DEVICE_PATH)};
}

bool node_is(const EFI_DEVICE_PATH *dp, UINT8 type, UINT8 subtype) {
  return dp->Type == type && dp->SubType == subtype;
}

void write_node_header(uint8_t *p, UINT8 type, UINT8 subtype, size_t length) {
  p[0] = type;
  p[1] = subtype;
  p[2] = static_cast<uint8_t>(length);
  p[3] = static_cast<uint8_t>(length >> 8);
}

void write_end_node(uint8_t *p) {
  write_node_header(p, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, sizeof(EFI_DEVICE_PATH));
}

// The UTF-8 payload of a URI node as a new UTF-16 string.
char16_t *utf8_to_new_utf16(std::span<const uint8_t> text) {
  size_t units = text.size();
  assert_se(INC_SAFE(&units, 1));
  char16_t *out = xnew<char16_t>(units);
  strn8_to_16_buf(text, std::span<char16_t>(out, units));
  return out;
}

// The path of a file-path node, up to its NUL but never beyond the node: a copy, because
// the units inside a node need not be 2-byte aligned.
char16_t *file_path_node_text(const EFI_DEVICE_PATH *dp) {
  std::span<const uint8_t> payload = node_payload(dp);
  size_t n = 0;
  while (n < payload.size() / 2 && (payload[2 * n] | payload[2 * n + 1]) != 0) n++;
  char16_t *text = xnew<char16_t>(n + 1);
  for (size_t i = 0; i < n; i++) text[i] = static_cast<char16_t>(payload[2 * i] | (payload[2 * i + 1] << 8));
  text[n] = 0;
  return text;
}

char16_t *hex_text(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  char16_t *text = xnew<char16_t>(bytes.size() * 2 + 1);
  for (size_t i = 0; i < bytes.size(); i++) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 0xf];
  }
  text[bytes.size() * 2] = 0;
  return text;
}

// Our own rendering, for firmware without the device-path-to-text protocol.
char16_t *render_device_path(const EFI_DEVICE_PATH *dp) {
  PoolPtr<char16_t> text;
  for (const EFI_DEVICE_PATH *node = dp; !device_path_is_end(node); node = device_path_next_node(node)) {
    const char16_t *prev = text ? text.get() : u"";
    bool has_prev = prev[0] != 0;
    PoolPtr<char16_t> next;
    if (node_is(node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
      PoolPtr<char16_t> path(file_path_node_text(node));
      next.reset(xasprintf("%ls%s%ls", prev, has_prev ? "\\" : "", path.get()));
    } else if (node_is(node, END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE)) {
      next.reset(xasprintf("%ls,", prev));
    } else {
      std::span<const uint8_t> payload = node_payload(node);
      PoolPtr<char16_t> hex(hex_text(payload));
      next.reset(xasprintf("%ls%sPath(%u,%u%s%ls)", prev, has_prev ? "/" : "", unsigned(node->Type),
                           unsigned(node->SubType), payload.empty() ? "" : ",", hex.get()));
    }
    text = std::move(next);
  }
  return text.release();
}

}  // namespace

const EFI_DEVICE_PATH *device_path_find_end(const EFI_DEVICE_PATH *dp) {
  assert_se(dp);
  while (!device_path_is_end(dp)) dp = device_path_next_node(dp);
  return dp;
}

EFI_DEVICE_PATH *device_path_replace_node(const EFI_DEVICE_PATH *path, const EFI_DEVICE_PATH *node,
                                          const EFI_DEVICE_PATH *new_node) {
  assert_se(path);
  assert_se(node);
  size_t prefix =
      static_cast<size_t>(reinterpret_cast<const uint8_t *>(node) - reinterpret_cast<const uint8_t *>(path));
  size_t new_length = new_node ? device_path_node_length(new_node) : 0;
  auto *buf = static_cast<uint8_t *>(xmalloc(prefix + new_length + sizeof(EFI_DEVICE_PATH)));
  memcpy(buf, path, prefix);
  if (new_node) memcpy(buf + prefix, new_node, new_length);
  write_end_node(buf + prefix + new_length);
  return reinterpret_cast<EFI_DEVICE_PATH *>(buf);
}

EFI_STATUS make_file_device_path(EFI_HANDLE device, const char16_t *file, EFI_DEVICE_PATH **ret_dp) {
  assert_se(file);
  assert_se(ret_dp);

  size_t file_size = (strlen16(file) + 1) * sizeof(char16_t);
  if (file_size > DEVICE_PATH_MAX_NODE - sizeof(EFI_DEVICE_PATH)) return EFI_INVALID_PARAMETER;
  size_t node_size = sizeof(EFI_DEVICE_PATH) + file_size;

  EFI_DEVICE_PATH *dp = nullptr;
  EFI_STATUS status = handle_protocol(device, &dp);
  if (EFI_ERROR(status)) return status;

  size_t dp_size = static_cast<size_t>(reinterpret_cast<const uint8_t *>(device_path_find_end(dp)) -
                                       reinterpret_cast<const uint8_t *>(dp));
  auto *buf = static_cast<uint8_t *>(xmalloc(dp_size + node_size + sizeof(EFI_DEVICE_PATH)));
  memcpy(buf, dp, dp_size);
  write_node_header(buf + dp_size, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, node_size);
  memcpy(buf + dp_size + sizeof(EFI_DEVICE_PATH), file, file_size);
  write_end_node(buf + dp_size + node_size);
  *ret_dp = reinterpret_cast<EFI_DEVICE_PATH *>(buf);
  return EFI_SUCCESS;
}

EFI_STATUS device_path_find_pnp0501_uid(const EFI_DEVICE_PATH *dp, uint32_t *ret_uid) {
  assert_se(dp);
  assert_se(ret_uid);
  for (; !device_path_is_end(dp); dp = device_path_next_node(dp)) {
    if (!node_is(dp, ACPI_DEVICE_PATH, ACPI_DP) || device_path_node_length(dp) < sizeof(ACPI_HID_DEVICE_PATH))
      continue;
    auto *acpi = reinterpret_cast<const ACPI_HID_DEVICE_PATH *>(dp);
    if (acpi->HID != EISA_PNP_ID_PNP0501) continue;
    *ret_uid = acpi->UID;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

char16_t *device_get_url(EFI_HANDLE handle) {
  if (!handle) return nullptr;
  EFI_DEVICE_PATH *dp = nullptr;
  if (EFI_ERROR(handle_protocol(handle, &dp))) return nullptr;
  for (const EFI_DEVICE_PATH *node = dp; !device_path_is_end(node); node = device_path_next_node(node)) {
    if (!node_is(node, MESSAGING_DEVICE_PATH, MSG_URI_DP)) continue;
    std::span<const uint8_t> url = node_payload(node);
    return url.empty() ? nullptr : utf8_to_new_utf16(url);
  }
  return nullptr;
}

EFI_STATUS device_path_to_str(const EFI_DEVICE_PATH *dp, char16_t **ret_text) {
  assert_se(dp);
  assert_se(ret_text);

  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *to_text = nullptr;
  if (!EFI_ERROR(locate_protocol(&to_text)) && to_text) {
    char16_t *text = to_text->ConvertDevicePathToText(dp, false, false);
    if (!text) return EFI_OUT_OF_RESOURCES;
    *ret_text = text;
    return EFI_SUCCESS;
  }

  *ret_text = render_device_path(dp);
  return EFI_SUCCESS;
}

}  // namespace corvane
