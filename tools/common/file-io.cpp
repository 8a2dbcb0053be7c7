/*
 * Reads a file into memory in chunks until end of file, and writes one through a temporary file
 * renamed over the target. Both report errors through fail, and read_file changes its output only
 * on success.
 */
#include "file-io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvane::tools {

namespace {

bool fail(std::string &error, const char *verb, const std::string &path, const char *reason) {
  error = std::string("cannot ") + verb + " " + path + ": " + reason;
  return false;
}

}  // namespace

bool read_file(const std::string &path, std::vector<uint8_t> &out, std::string &error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(error, "read", path, std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // Saved first, since close may change errno.
    int e = errno;
    close(fd);
    return fail(error, "read", path, std::strerror(e));
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    return fail(error, "read", path, "is a directory");
  }
  std::vector<uint8_t> bytes;
  // Only saves reallocations; the loop reads to the end whatever the size said.
  if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      return fail(error, "read", path, std::strerror(e));
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  close(fd);
  out = std::move(bytes);
  return true;
}

bool write_file(const std::string &path, std::span<const uint8_t> bytes, std::string &error) {
  // In the target's directory, so the rename stays within one file system.
  const std::string temp = path + ".tmp";
  std::FILE *f = std::fopen(temp.c_str(), "wb");
  if (!f) return fail(error, "write", path, std::strerror(errno));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int e = ok ? 0 : errno;
  // fclose flushes buffered data and can fail even after a full fwrite; an earlier error is kept.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    std::remove(temp.c_str());
    // A failure that left errno at 0 gets a generic reason.
    return fail(error, "write", path, e ? std::strerror(e) : "write failed");
  }
  return true;
}

}  // namespace corvane::tools
