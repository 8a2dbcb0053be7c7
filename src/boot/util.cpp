// Memory from the firmware that never fails back to the caller, byte primitives, and the
// assertion and halting paths.
#include "boot/util.h"

#include "boot/efi-log.h"

namespace corvane {

EFI_SYSTEM_TABLE *ST = nullptr;
EFI_BOOT_SERVICES *BS = nullptr;
EFI_RUNTIME_SERVICES *RT = nullptr;

bool assertion_in_progress = false;

void *memcpy(void *dest, const void *src, size_t n) {
  if (n == 0 || !src || !dest) return dest;
  if (BS) {
    BS->CopyMem(dest, src, n);
    return dest;
  }
  auto *d = static_cast<uint8_t *>(dest);
  auto *s = static_cast<const uint8_t *>(src);
  for (size_t i = 0; i < n; i++) d[i] = s[i];
  return dest;
}

void *memset(void *p, int value, size_t n) {
  if (!p || n == 0) return p;
  if (BS) {
    BS->SetMem(p, n, static_cast<UINT8>(value));
    return p;
  }
  auto *d = static_cast<uint8_t *>(p);
  for (size_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(value);
  return p;
}

int memcmp(const void *a, const void *b, size_t n) {
  if (!a || !b) return a == b ? 0 : (a < b ? -1 : 1);
  auto *x = static_cast<const uint8_t *>(a);
  auto *y = static_cast<const uint8_t *>(b);
  for (size_t i = 0; i < n; i++)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

void *memchr(const void *p, int value, size_t n) {
  if (!p) return nullptr;
  auto *s = static_cast<const uint8_t *>(p);
  for (size_t i = 0; i < n; i++)
    if (s[i] == static_cast<uint8_t>(value)) return const_cast<uint8_t *>(s + i);
  return nullptr;
}

void *xmalloc(size_t size) {
  void *p = nullptr;
  assert_se(BS->AllocatePool(EfiLoaderData, size, &p) == EFI_SUCCESS);
  return p;
}

void *xmalloc_multiply(size_t n, size_t size) {
  assert_se(MUL_ASSIGN_SAFE(&size, n));
  return xmalloc(size);
}

void *xrealloc(void *p, size_t old_size, size_t new_size) {
  assert_se(p || old_size == 0);
  void *t = xmalloc(new_size);
  memcpy(t, p, old_size < new_size ? old_size : new_size);
  free(p);
  return t;
}

void free(void *p) {
  if (p) (void)BS->FreePool(p);
}

void Pages::reset() {
  if (n_pages != 0) (void)BS->FreePages(addr, std::exchange(n_pages, 0));
}

Pages xmalloc_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN n_pages, EFI_PHYSICAL_ADDRESS addr) {
  assert_se(BS->AllocatePages(type, memory_type, n_pages, &addr) == EFI_SUCCESS);
  return Pages(addr, n_pages);
}

Pages xmalloc_aligned_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN n_pages, UINTN alignment,
                            EFI_PHYSICAL_ADDRESS addr) {
  assert_se(ISPOWEROF2(alignment));

  if (alignment <= EFI_PAGE_SIZE) {
    EFI_PHYSICAL_ADDRESS aligned = addr;
    assert_se(BS->AllocatePages(type, memory_type, n_pages, &aligned) == EFI_SUCCESS);
    return Pages(aligned, n_pages);
  }

  // Over-allocate by the alignment, then hand back the pages before and after the aligned run.
  UINTN extra = alignment / EFI_PAGE_SIZE;
  UINTN total_pages = n_pages;
  assert_se(INC_SAFE(&total_pages, extra));
  assert_se(BS->AllocatePages(type, memory_type, total_pages, &addr) == EFI_SUCCESS);

  // Rounding up past the top of the address space leaves no aligned run inside the
  // allocation; freeing "around" it would return pages we never had.
  EFI_PHYSICAL_ADDRESS aligned = addr;
  assert_se(INC_SAFE(&aligned, alignment - 1));
  aligned &= ~(EFI_PHYSICAL_ADDRESS)(alignment - 1);

  UINTN head = EFI_SIZE_TO_PAGES(aligned - addr);
  UINTN tail = extra - head;
  const struct {
    EFI_PHYSICAL_ADDRESS addr;
    UINTN pages;
  } surplus[] = {{addr, head}, {aligned + n_pages * EFI_PAGE_SIZE, tail}};
  for (const auto &s : surplus) {
    EFI_PHYSICAL_ADDRESS addr = s.addr;
    UINTN unaligned_pages = s.pages;
    if (unaligned_pages != 0) assert_se(BS->FreePages(addr, unaligned_pages) == EFI_SUCCESS);
  }
  return Pages(aligned, n_pages);
}

void stall_forever() {
  for (;;) BS->Stall(60 * 1000 * 1000);
}

void halt_with_message(const char16_t *message) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *con = ST ? ST->ConOut : nullptr;
  if (con) {
    if (con->Mode->CursorColumn > 0) con->OutputString(con, u"\r\n");
    con->SetAttribute(con, EFI_LIGHTRED | EFI_BLACK);
    con->OutputString(con, message);
  }
  stall_forever();
}

void efi_assert(const char *condition, const char *file, unsigned line, const char *function) {
  if (assertion_in_progress) halt_with_message(u"corvane-boot: Nested assertion failure, halting.");
  assertion_in_progress = true;
  log_error(EFI_SUCCESS, "corvane-boot: Assertion '%s' failed at %s:%u@%s, halting.", condition, file, line,
            function);
  stall_forever();
}

}  // namespace corvane
