// Memory, assertions and halting: the lowest layer of corvane-stub.
//
// API summary
//   ST, BS, RT                 firmware tables; null until the entry point stores them.
//   xmalloc(size)              pool buffer (EfiLoaderData), never null; halts on failure.
//   xmalloc_multiply(n, size)  xmalloc(n * size); an overflowing product halts.
//   xrealloc(p, old, new)      new buffer with the first min(old, new) bytes of p; frees p.
//   xnew<T>(n)                 typed xmalloc_multiply(n, sizeof(T)).
//   xmalloc_pages(...)         AllocatePages with exactly these values; returns an owning Pages.
//   xmalloc_aligned_pages(...) pages whose start is a multiple of a power-of-two alignment.
//   free(p)                    FreePool(p) unless p is null.
//   memcpy/memset/memcmp/memchr  byte primitives (memcmp returns -1, 0 or 1; null-tolerant).
//   PoolPtr<T>, Pages          move-only owners; release() hands the memory over to the
//                              caller, reset() frees it now, the destructor frees it.
//   handle_protocol<P>, locate_protocol<P>  typed look-ups by P::guid; *out written on success.
//   assert_se(cond)            halts with the condition's text when cond is false.
//   assert_not_reached()       halts with "Code should not be reached".
//   efi_assert(...)            the report behind both macros; never returns.
//   halt_with_message(text)    prints text in light red and stalls forever.
//   stall_forever()            BS->Stall(60 s) in an endless loop.
//   MUL_ASSIGN_SAFE, INC_SAFE  overflow-checked size arithmetic (false on overflow).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "efi/efi.h"

namespace corvane {

extern EFI_SYSTEM_TABLE *ST;
extern EFI_BOOT_SERVICES *BS;
extern EFI_RUNTIME_SERVICES *RT;

// Set by the first failed assertion; a second one takes the short nested path.
extern bool assertion_in_progress;

[[noreturn]] void efi_assert(const char *condition, const char *file, unsigned line, const char *function);
[[noreturn]] void halt_with_message(const char16_t *message);
[[noreturn]] void stall_forever();

}  // namespace corvane

// Evaluated in every build; the condition text reaches the report exactly as written.
#define assert_se(condition) \
  ((condition) ? (void)0 : ::corvane::efi_assert(#condition, __FILE__, __LINE__, __func__))
#define assert_not_reached() ::corvane::efi_assert("Code should not be reached", __FILE__, __LINE__, __func__)

namespace corvane {

// Overflow-checked arithmetic for sizes: the result is stored only when it fits.
[[nodiscard]] constexpr bool MUL_ASSIGN_SAFE(uint64_t *a, uint64_t b) {
  uint64_t r;
  if (__builtin_mul_overflow(*a, b, &r)) return false;
  *a = r;
  return true;
}
[[nodiscard]] constexpr bool INC_SAFE(uint64_t *a, uint64_t b) {
  uint64_t r;
  if (__builtin_add_overflow(*a, b, &r)) return false;
  *a = r;
  return true;
}
constexpr bool ISPOWEROF2(uint64_t x) { return x != 0 && (x & (x - 1)) == 0; }
template <class T, class... U>
constexpr bool IN_SET(const T &x, const U &...set) {
  return ((x == static_cast<T>(set)) || ...);
}

// Byte memory. memcpy and memset use the firmware's CopyMem/SetMem once BS is set and
// byte loops before that, so they are safe to call before the entry stores the tables.
void *memcpy(void *dest, const void *src, size_t n);
void *memset(void *p, int value, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *p, int value, size_t n);

// Pool memory (EfiLoaderData). None of these returns null.
void *xmalloc(size_t size);
void *xmalloc_multiply(size_t n, size_t size);
void *xrealloc(void *p, size_t old_size, size_t new_size);
void free(void *p);

template <class T>
T *xnew(size_t n = 1) {
  return static_cast<T *>(xmalloc_multiply(n, sizeof(T)));
}

// Owner of a pool buffer from xmalloc (or from firmware that hands out pool memory).
template <class T>
class PoolPtr {
 public:
  PoolPtr() = default;
  explicit PoolPtr(T *p) : p_(p) {}
  PoolPtr(const PoolPtr &) = delete;
  PoolPtr &operator=(const PoolPtr &) = delete;
  PoolPtr(PoolPtr &&o) : p_(o.release()) {}
  PoolPtr &operator=(PoolPtr &&o) {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~PoolPtr() { corvane::free(p_); }

  T *get() const { return p_; }
  T *operator->() const { return p_; }
  T &operator*() const { return *p_; }
  T &operator[](size_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }

  // Gives the buffer to the caller, who frees it from now on.
  [[nodiscard]] T *release() { return std::exchange(p_, nullptr); }
  void reset(T *p = nullptr) { corvane::free(std::exchange(p_, p)); }
  // For firmware out-parameters: frees what is held and returns where to store the new one.
  T **out() {
    reset();
    return &p_;
  }

 private:
  T *p_ = nullptr;
};

// Owner of a run of 4 KiB pages. n_pages == 0 holds nothing.
struct Pages {
  EFI_PHYSICAL_ADDRESS addr = 0;
  UINTN n_pages = 0;

  Pages() = default;
  Pages(EFI_PHYSICAL_ADDRESS a, UINTN n) : addr(a), n_pages(n) {}
  Pages(const Pages &) = delete;
  Pages &operator=(const Pages &) = delete;
  Pages(Pages &&o) : addr(o.addr), n_pages(std::exchange(o.n_pages, 0)) {}
  Pages &operator=(Pages &&o) {
    if (this != &o) {
      reset();
      addr = o.addr;
      n_pages = std::exchange(o.n_pages, 0);
    }
    return *this;
  }
  ~Pages() { reset(); }

  template <class T = void>
  T *ptr() const {
    return reinterpret_cast<T *>(static_cast<uintptr_t>(addr));
  }
  size_t size() const { return n_pages * EFI_PAGE_SIZE; }

  // Gives the pages to the caller (who frees n_pages pages at the address from now on).
  [[nodiscard]] EFI_PHYSICAL_ADDRESS release() {
    n_pages = 0;
    return addr;
  }
  // Frees the pages now (FreePages only when something is held; its status is ignored).
  void reset();
};

// Address is the limit for AllocateMaxAddress, the start for AllocateAddress, and ignored
// for AllocateAnyPages.
Pages xmalloc_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN n_pages, EFI_PHYSICAL_ADDRESS addr);
Pages xmalloc_aligned_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN n_pages, UINTN alignment,
                            EFI_PHYSICAL_ADDRESS addr);

struct iovec {
  void *iov_base;
  size_t iov_len;
};
constexpr bool iovec_is_set(const iovec &v) { return v.iov_base != nullptr && v.iov_len != 0; }
constexpr bool iovec_is_valid(const iovec &v) { return v.iov_len == 0 || v.iov_base != nullptr; }

// Typed protocol look-ups. *out is written only when the firmware reports success.
template <class P>
[[nodiscard]] EFI_STATUS handle_protocol(EFI_HANDLE handle, P **out) {
  void *iface = nullptr;
  EFI_STATUS status = BS->HandleProtocol(handle, &P::guid, &iface);
  if (!EFI_ERROR(status)) *out = static_cast<P *>(iface);
  return status;
}

template <class P>
[[nodiscard]] EFI_STATUS locate_protocol(P **out) {
  void *iface = nullptr;
  EFI_STATUS status = BS->LocateProtocol(&P::guid, nullptr, &iface);
  if (!EFI_ERROR(status)) *out = static_cast<P *>(iface);
  return status;
}

}  // namespace corvane
