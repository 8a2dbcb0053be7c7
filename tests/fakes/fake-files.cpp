// The in-memory file system of the fake (see fake-files.h).
#include "tests/fakes/fake-files.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include <gtest/gtest.h>

namespace fake {
namespace {

// Folds ASCII capitals only; other characters must match exactly.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

bool same_name(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Splits at backslashes; empty components are kept (callers skip them).
std::vector<std::u16string_view> components(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  // Runs one step past the last character so that the final piece is pushed without a separator
  // after it: "\a\b" gives "", "a" and "b", and an empty path gives one empty part. The parts are
  // views into path's characters and must not outlive them.
  for (size_t i = 0; i <= path.size(); i++)
    if (i == path.size() || path[i] == u'\\') {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

FakeNode *child(FakeNode *dir, std::u16string_view name) {
  for (auto &c : dir->children)
    if (same_name(c->name, name)) return c.get();
  return nullptr;
}

// Builds parent directories of path as needed and returns the node of the last component.
FakeNode *make_path(FakeNode *root, std::u16string_view path, bool directory) {
  FakeNode *at = root;
  // Trailing empty parts are dropped next so that the last index is a real name. For "\loader\"
  // the parts "", "loader", "" shrink to two; otherwise loader would not count as last and would
  // become a directory even when a file was asked for.
  std::vector<std::u16string_view> parts = components(path);
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  for (size_t i = 0; i < parts.size(); i++) {
    if (parts[i].empty()) continue;
    bool last = i + 1 == parts.size();
    FakeNode *next = child(at, parts[i]);
    if (!next) {
      auto node = std::make_unique<FakeNode>();
      node->name = std::u16string(parts[i]);
      // Everything above the last component has to hold children, so only the last one follows the
      // directory argument.
      node->directory = !last || directory;
      node->parent = at;
      // Taken before the move empties node. The node keeps its heap address when children grows,
      // so pointers and references to nodes stay valid as siblings are added.
      next = node.get();
      at->children.push_back(std::move(node));
    }
    if (!last && !next->directory) {
      // ADD_FAILURE does not stop the test, so the blocking file is returned to give callers a
      // non-null node to dereference.
      ADD_FAILURE() << "fake file system: a file is in the way of a directory";
      return next;
    }
    at = next;
  }
  return at;
}

// Rounds up to a multiple: with to = 4096, 0 stays 0, 1 becomes 4096 and 4096 stays.
UINT64 round_up(UINT64 v, UINT64 to) { return (v + to - 1) / to * to; }

}  // namespace

FakeFileSystem::FakeFileSystem() {
  root_.directory = true;
  volume_.proto.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  volume_.proto.OpenVolume = &open_volume;
  volume_.fs = this;
  // In a standard-layout struct a pointer to the first member, proto, converts to a pointer to the
  // whole struct. open_volume and from depend on this.
  static_assert(std::is_standard_layout_v<Volume> && std::is_standard_layout_v<OpenFile>);
}

FakeFileSystem::~FakeFileSystem() {
  // Reads the firmware's halted flag when handles are left over, which is why the firmware must
  // outlive this object.
  if (!open_.empty() && !(fw_ && fw_->halted))
    ADD_FAILURE() << "fake file system destroyed with " << open_.size() << " file handle(s) still open";
}

EFI_HANDLE FakeFileSystem::install(FakeFirmware &fw, EFI_HANDLE handle, std::vector<uint8_t> device_path) {
  fw_ = &fw;
  // The returned handle replaces the argument, so a device path installed below lands on the same
  // handle even when it was newly made.
  handle = fw.install(&volume_.proto, handle);
  if (!device_path.empty()) {
    // The firmware gets a raw pointer to these bytes, so they are kept in a member that lives as
    // long as the file system.
    device_path_ = std::move(device_path);
    fw.install(EFI_DEVICE_PATH_PROTOCOL::guid, device_path_.data(), handle);
  }
  return handle;
}

FakeNode &FakeFileSystem::add_dir(std::u16string_view path) { return *make_path(&root_, path, true); }

FakeNode &FakeFileSystem::add_file(std::u16string_view path, std::vector<uint8_t> contents) {
  FakeNode *node = make_path(&root_, path, false);
  // The failure is recorded but the contents are still stored. An empty path ends here as well,
  // since it names the root.
  if (node->directory) ADD_FAILURE() << "fake file system: add_file on a directory";
  node->contents = std::move(contents);
  return *node;
}

FakeNode &FakeFileSystem::add_file(std::u16string_view path, std::string_view contents) {
  return add_file(path, std::vector<uint8_t>(contents.begin(), contents.end()));
}

FakeNode *FakeFileSystem::find(std::u16string_view path) { return resolve(&root_, path); }

// Walks the path one component at a time from start, or from the root after a leading backslash.
// An empty path yields start itself; null means that a component is missing, a file stands where a
// directory is needed, or ".." was applied to the root.
FakeNode *FakeFileSystem::resolve(FakeNode *start, std::u16string_view path) const {
  FakeNode *at = start;
  if (!path.empty() && path[0] == u'\\') {
    at = const_cast<FakeNode *>(&root_);
    path.remove_prefix(1);
  }
  for (std::u16string_view part : components(path)) {
    if (part.empty() || part == u".") continue;
    // Tested before "..", so "file\.." fails, while "file\" still names the file because empty
    // parts were skipped above.
    if (!at->directory) return nullptr;
    if (part == u"..") {
      if (!at->parent) return nullptr;
      at = at->parent;
      continue;
    }
    at = child(at, part);
    if (!at) return nullptr;
  }
  return at;
}

std::vector<FakeFileSystem::Entry> FakeFileSystem::listing(const FakeNode *dir) const {
  std::vector<Entry> entries;
  // The root has no parent and so lists neither entry.
  if (dot_entries && dir->parent) {
    entries.push_back({dir, u"."});
    entries.push_back({dir->parent, u".."});
  }
  // The names are views into the nodes' own strings, so a listing is good only while the tree is
  // unchanged.
  for (auto &c : dir->children) entries.push_back({c.get(), c->name});
  return entries;
}

std::vector<uint8_t> FakeFileSystem::info_record(const FakeNode *node, std::u16string_view name) const {
  // The extra character is the terminator, supplied by the zero fill below: "a.txt" adds 12 bytes
  // to the fixed part.
  size_t size = SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * sizeof(CHAR16);
  std::vector<uint8_t> record(size, 0);
  EFI_FILE_INFO info{};
  info.Size = size;
  // The override wins for directories too, and PhysicalSize follows it: a reported 5000 gives
  // 8192.
  info.FileSize = node->file_size.value_or(node->directory ? 0 : node->contents.size());
  info.PhysicalSize = round_up(info.FileSize, 4096);
  info.Attribute = node->attribute | (node->directory ? EFI_FILE_DIRECTORY : 0);
  std::memcpy(record.data(), &info, SIZE_OF_EFI_FILE_INFO);
  if (!name.empty()) std::memcpy(record.data() + SIZE_OF_EFI_FILE_INFO, name.data(), name.size() * sizeof(CHAR16));
  return record;
}

std::vector<uint8_t> FakeFileSystem::volume_record() const {
  // One zero CHAR16 follows the fixed part: the terminator of the empty label.
  std::vector<uint8_t> record(SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16), 0);
  EFI_FILE_SYSTEM_INFO info{};
  info.Size = record.size();
  info.ReadOnly = !writable;
  info.VolumeSize = 64u << 20;
  info.BlockSize = 512;
  std::memcpy(record.data(), &info, SIZE_OF_EFI_FILE_SYSTEM_INFO);
  return record;
}

// Adds a node under an existing parent without looking for a duplicate name; file_open calls it
// only after resolve has found nothing.
FakeNode *FakeFileSystem::create(FakeNode *start, std::u16string_view path, bool directory) {
  size_t cut = path.rfind(u'\\');
  // The cut keeps the backslash, so "\new" looks up "\" and finds the root. Without it the empty
  // remainder would resolve to start.
  FakeNode *parent = cut == std::u16string_view::npos ? start : resolve(start, path.substr(0, cut + 1));
  std::u16string_view name = cut == std::u16string_view::npos ? path : path.substr(cut + 1);
  // A path ending in a backslash leaves no name, so nothing is created and the open ends as
  // EFI_NOT_FOUND.
  if (!parent || !parent->directory || name.empty()) return nullptr;
  auto node = std::make_unique<FakeNode>();
  node->name = std::u16string(name);
  node->directory = directory;
  node->parent = parent;
  parent->children.push_back(std::move(node));
  return parent->children.back().get();
}

FakeFileSystem::OpenFile *FakeFileSystem::from(EFI_FILE_PROTOCOL *self) {
  if (!self) {
    ADD_FAILURE() << "file protocol call with a null handle";
    return nullptr;
  }
  // Reading ->fs of a closed handle is the use after free that ASan reports.
  auto *f = reinterpret_cast<OpenFile *>(self);
  // The address must belong to an entry of open_; a match lets the protocol functions use the
  // result without further checks.
  for (auto &o : f->fs->open_)
    if (o.get() == f) return f;
  ADD_FAILURE() << "file protocol call on a handle that is not open";
  return nullptr;
}

EFI_FILE_PROTOCOL *FakeFileSystem::new_handle(FakeNode *node) {
  // make_unique value-initializes the struct, so protocol members not assigned below stay null.
  auto f = std::make_unique<OpenFile>();
  f->proto.Revision = EFI_FILE_PROTOCOL_REVISION;
  f->proto.Open = &file_open;
  f->proto.Close = &file_close;
  f->proto.Delete = &file_delete;
  f->proto.Read = &file_read;
  f->proto.Write = &file_write;
  f->proto.GetPosition = &file_get_position;
  f->proto.SetPosition = &file_set_position;
  f->proto.GetInfo = &file_get_info;
  f->proto.SetInfo = &file_set_info;
  f->proto.Flush = &file_flush;
  f->fs = this;
  f->node = node;
  f->position = 0;
  // open_ owns the handle through a unique_ptr, so the returned address survives growth of the
  // vector.
  open_.push_back(std::move(f));
  return &open_.back()->proto;
}

bool FakeFileSystem::close_handle(OpenFile *f) {
  // Delete comes through here as well, so close_calls counts both ways of giving up a handle.
  close_calls++;
  for (auto it = open_.begin(); it != open_.end(); ++it)
    if (it->get() == f) {
      // Destroys the OpenFile; callers must not touch f afterwards.
      open_.erase(it);
      return true;
    }
  return false;
}

EFI_STATUS FakeFileSystem::open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *self, EFI_FILE_PROTOCOL **root) {
  if (!self) return EFI_INVALID_PARAMETER;
  FakeFileSystem *fs = reinterpret_cast<Volume *>(self)->fs;
  if (!root) return EFI_INVALID_PARAMETER;
  if (fs->open_volume_status != EFI_SUCCESS) return fs->open_volume_status;
  *root = fs->new_handle(&fs->root_);
  return EFI_SUCCESS;
}

EFI_STATUS FakeFileSystem::file_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **handle, const CHAR16 *name,
                                     UINT64 mode, UINT64 attributes) {
  OpenFile *f = from(self);
  if (!f) return EFI_INVALID_PARAMETER;
  FakeFileSystem *fs = f->fs;
  // Counted before the arguments are checked, so refused opens count too.
  fs->open_calls++;
  if (!handle || !name) return EFI_INVALID_PARAMETER;
  constexpr UINT64 RW = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  // Compared as whole values, so write without read, or create without both, is refused.
  if (mode != EFI_FILE_MODE_READ && mode != RW && mode != (RW | EFI_FILE_MODE_CREATE)) return EFI_INVALID_PARAMETER;
  if (attributes & ~EFI_FILE_VALID_ATTR) return EFI_INVALID_PARAMETER;
  if (mode != EFI_FILE_MODE_READ && !fs->writable) return EFI_WRITE_PROTECTED;

  // name is null-terminated, while resolve and create take a view that needs its length.
  size_t n = 0;
  while (name[n]) n++;
  FakeNode *node = fs->resolve(f->node, std::u16string_view(name, n));
  // Creation is tried only when the lookup fails, so opening an existing file with create keeps
  // its contents.
  if (!node && (mode & EFI_FILE_MODE_CREATE))
    node = fs->create(f->node, std::u16string_view(name, n), (attributes & EFI_FILE_DIRECTORY) != 0);
  if (!node) return EFI_NOT_FOUND;
  if (node->open_status != EFI_SUCCESS) {
    // A handle given out with a failing status is tracked like any other and must be closed. Its
    // write flag stays false.
    if (node->open_returns_handle) *handle = fs->new_handle(node);
    return node->open_status;
  }
  const bool write = (mode & EFI_FILE_MODE_WRITE) != 0;
  if (write && (node->attribute & EFI_FILE_READ_ONLY)) return EFI_ACCESS_DENIED;
  *handle = fs->new_handle(node);
  reinterpret_cast<OpenFile *>(*handle)->write = write;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFileSystem::file_close(EFI_FILE_PROTOCOL *self) {
  OpenFile *f = from(self);
  if (!f) return EFI_INVALID_PARAMETER;
  // Has to come before close_handle, which frees f. The node's flush_status is not consulted here.
  if (f->dirty) f->node->on_disk = f->node->contents;
  f->fs->close_handle(f);
  return EFI_SUCCESS;
}

EFI_STATUS FakeFileSystem::file_delete(EFI_FILE_PROTOCOL *self) {
  OpenFile *f = from(self);
  if (!f) return EFI_INVALID_PARAMETER;
  // The node stays in the tree, and unflushed writes are not copied to on_disk as Close would do.
  f->fs->close_handle(f);
  return EFI_WARN_DELETE_FAILURE;
}

EFI_STATUS FakeFileSystem::read_file(OpenFile *f, UINTN *size, void *buffer) {
  // Logged first, so reads that fail below are included.
  file_read_sizes.push_back(*size);
  const FakeNode *node = f->node;
  UINT64 length = node->contents.size();
  if (node->read_status != EFI_SUCCESS && f->position >= node->read_error_offset) return node->read_status;
  // Also keeps length - position from wrapping in the next step.
  if (f->position > length) return EFI_DEVICE_ERROR;
  UINT64 n = std::min<UINT64>({*size, read_chunk_cap, length - f->position});
  // Stops a read short at the fault, so the bytes before it are still delivered. With 100 bytes
  // and read_error_offset 40, a read of 64 from the start returns 40 and the next one fails. The
  // earlier status check ensures that the offset lies beyond the position.
  if (node->read_status != EFI_SUCCESS) n = std::min<UINT64>(n, node->read_error_offset - f->position);
  // With n = 0 the buffer may be null, so memcpy is skipped.
  if (n) std::memcpy(buffer, node->contents.data() + f->position, n);
  f->position += n;
  *size = n;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFileSystem::read_directory(OpenFile *f, UINTN *size, void *buffer) {
  const FakeNode *node = f->node;
  if (node->read_status != EFI_SUCCESS && f->position >= node->read_error_offset) return node->read_status;
  // Built afresh on each call, so position is an index into the tree as it is now. The dot entries
  // count: in a subdirectory that lists them, read_error_offset 2 fails at the first child.
  std::vector<Entry> entries = listing(node);
  if (f->position >= entries.size()) {
    *size = 0;
    return EFI_SUCCESS;
  }
  std::vector<uint8_t> record = info_record(entries[f->position].node, entries[f->position].name);
  if (*size < record.size()) {
    *size = record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, record.data(), record.size());
  *size = record.size();
  f->position++;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFileSystem::file_read(EFI_FILE_PROTOCOL *self, UINTN *size, void *buffer) {
  OpenFile *f = from(self);
  if (!f) return EFI_INVALID_PARAMETER;
  // A null buffer is accepted with size 0, which lets a caller ask a directory for the size of its
  // next record.
  if (!size || (*size != 0 && !buffer)) return EFI_INVALID_PARAMETER;
  return f->node->directory ? f->fs->read_directory(f, size, buffer) : f->fs->read_file(f, size, buffer);
}

EFI_STATUS FakeFileSystem::file_write(EFI_FILE_PROTOCOL *self, UINTN *size, const void *buffer) {
  OpenFile *f = from(self);
  if (!f) return EFI_INVALID_PARAMETER;
  if (f->node->directory) return EFI_UNSUPPORTED;
  if (!f->write) return EFI_ACCESS_DENIED;
  if (!size || (*size != 0 && !buffer)) return EFI_INVALID_PARAMETER;
  if (f->node->write_status != EFI_SUCCESS) return f->node->write_status;
  std::vector<uint8_t> &c = f->node->contents;
  // A write beyond the end fills the gap with zeros: 4 bytes of contents, position 10 and 3 bytes
  // written give 13, with bytes 4 to 9 zero. *size is left alone because the whole request is
  // stored.
  if (c.size() < f->position + *size) c.resize(f->position + *size);
  if (*size) std::memcpy(c.data() + f->position, buffer, *size);
  f->position += *size;
  f->dirty = true;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFileSystem::file_get_position(EFI_FILE_PROTOCOL *self, UINT64 *position) {
  OpenFile *f = from(self);
  if (!f || !position) return EFI_INVALID_PARAMETER;
  if (f->node->directory) return EFI_UNSUPPORTED;
  *position = f->position;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFileSystem::file_set_position(EFI_FILE_PROTOCOL *self, UINT64 position) {
  OpenFile *f = from(self);
  if (!f) return EFI_INVALID_PARAMETER;
  if (f->node->directory) {
    if (position != 0) return EFI_UNSUPPORTED;
    f->position = 0;  // restarts the listing
    return EFI_SUCCESS;
  }
  // All ones means the end of the file. Other positions are taken unchecked; one past the end
  // shows up at the next read or write.
  f->position = position == UINT64(-1) ? f->node->contents.size() : position;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFileSystem::file_get_info(EFI_FILE_PROTOCOL *self, const EFI_GUID *type, UINTN *size,
                                         void *buffer) {
  OpenFile *f = from(self);
  if (!f || !type || !size) return EFI_INVALID_PARAMETER;
  const FakeNode *node = f->node;
  // Applies before the type is looked at, so it fails volume queries made through this node too.
  if (node->info_status != EFI_SUCCESS) return node->info_status;
  std::vector<uint8_t> record;
  if (*type == EFI_FILE_SYSTEM_INFO::guid)
    record = f->fs->volume_record();
  else if (*type == EFI_FILE_INFO::guid)
    record = f->fs->info_record(node, node == &f->fs->root_ ? std::u16string_view() : std::u16string_view(node->name));
  else
    return EFI_UNSUPPORTED;
  // Size is tested before the buffer, so a call with size 0 and a null buffer learns the size
  // needed.
  if (*size < record.size()) {
    *size = record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!buffer) return EFI_INVALID_PARAMETER;
  std::memcpy(buffer, record.data(), record.size());
  *size = record.size();
  return EFI_SUCCESS;
}

EFI_STATUS FakeFileSystem::file_set_info(EFI_FILE_PROTOCOL *self, const EFI_GUID *, UINTN, const void *) {
  return from(self) ? EFI_ACCESS_DENIED : EFI_INVALID_PARAMETER;
}

EFI_STATUS FakeFileSystem::file_flush(EFI_FILE_PROTOCOL *self) {
  OpenFile *f = from(self);
  if (!f) return EFI_INVALID_PARAMETER;
  // Counts flushes that are then refused or fail.
  f->fs->flush_calls++;
  if (!f->write) return EFI_ACCESS_DENIED;
  if (f->node->flush_status != EFI_SUCCESS) return f->node->flush_status;
  if (f->dirty) f->node->on_disk = f->node->contents;
  // Reached only on success; after a failed flush the handle stays dirty, and Close still copies
  // the contents to on_disk.
  f->dirty = false;
  return EFI_SUCCESS;
}

// ---- LocateDevicePath.

namespace {

// Bytes 2 and 3 hold the length, low byte first and header included: 0x2c, 0x01 is 300.
size_t node_length(const uint8_t *p) { return size_t(p[2]) | (size_t(p[3]) << 8); }

// Bytes of a path before its end node; SIZE_MAX for a node shorter than its header.
size_t path_length(const EFI_DEVICE_PATH *dp) {
  auto *p = reinterpret_cast<const uint8_t *>(dp);
  size_t at = 0;
  while (!(p[at] == END_DEVICE_PATH_TYPE && p[at + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
    size_t n = node_length(p + at);
    // A length of 0 would keep the loop on one node forever.
    if (n < 4) return SIZE_MAX;
    at += n;
  }
  return at;
}

// Whether prefix (length bytes before its end) is the first whole nodes of path.
bool is_node_prefix(const EFI_DEVICE_PATH *prefix, size_t length, const EFI_DEVICE_PATH *path) {
  auto *p = reinterpret_cast<const uint8_t *>(path);
  size_t at = 0;
  while (at < length) {
    // path ended before covering length bytes, so it is too short to contain the prefix.
    if (p[at] == END_DEVICE_PATH_TYPE && p[at + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return false;
    size_t n = node_length(p + at);
    if (n < 4) return false;
    at += n;
  }
  // The walk must land exactly on length, which rules out a match that ends inside a node. It also
  // shows that path has that many bytes before memcmp reads them.
  return at == length && std::memcmp(prefix, path, length) == 0;
}

}  // namespace

EFI_STATUS locate_device_path(FakeFirmware &fw, const EFI_GUID *protocol, EFI_DEVICE_PATH **path,
                              EFI_HANDLE *device) {
  if (!protocol || !path || !*path || !device) return EFI_INVALID_PARAMETER;
  UINTN n = 0;
  EFI_HANDLE *handles = nullptr;
  EFI_STATUS s = fw.LocateHandleBuffer(ByProtocol, protocol, nullptr, &n, &handles);
  // Every failure of the handle search is reported as EFI_NOT_FOUND.
  if (s != EFI_SUCCESS) return EFI_NOT_FOUND;
  EFI_HANDLE best = nullptr;
  size_t best_length = 0;
  for (UINTN i = 0; i < n; i++) {
    void *dp = nullptr;
    // Handles without a device path cannot match and are passed over.
    if (fw.HandleProtocol(handles[i], &EFI_DEVICE_PATH_PROTOCOL::guid, &dp) != EFI_SUCCESS) continue;
    auto *candidate = static_cast<const EFI_DEVICE_PATH *>(dp);
    size_t length = path_length(candidate);
    // Testing best lets a first match of length 0, a path of only an end node, count. Between
    // equal lengths the earlier handle wins.
    if (length == SIZE_MAX || (best && length <= best_length)) continue;
    if (is_node_prefix(candidate, length, *path)) {
      best = handles[i];
      best_length = length;
    }
  }
  // Freed before the result is examined, so both outcomes release the handle buffer.
  fw.FreePool(handles);
  // *device and *path are written only past this check, so a failed search leaves them as given.
  // On success *path points into the caller's own bytes, at the end node when the match was
  // complete.
  if (!best) return EFI_NOT_FOUND;
  *device = best;
  *path = reinterpret_cast<EFI_DEVICE_PATH *>(reinterpret_cast<uint8_t *>(*path) + best_length);
  return EFI_SUCCESS;
}

}  // namespace fake
