// Initrd assembly: the slots, the piece list and their combination into one initrd.
#include "boot/initrd-assemble.h"

#include "boot/cpio.h"
#include "boot/efi-log.h"
#include "boot/initrd.h"
#include "boot/measure.h"
#include "efi/load-file.h"
#include "fundamental/memory-util.h"

namespace corvane {

void named_addon_free_array(NamedAddon *array, size_t n) {
  assert_se(array || n == 0);
  for (size_t i = 0; i < n; i++) {
    free(array[i].filename);
    free(array[i].blob);
    array[i] = NamedAddon{nullptr, nullptr, 0};
  }
  free(array);
}

bool measure_named_addon(const NamedAddon &addon, uint32_t tag, const char *kind, Measured *parameters_measured) {
  // Success and measured are separate answers: a call can succeed with measured still false, and
  // that false is folded in too. After an error nothing is folded.
  bool measured = false;
  EFI_STATUS err =
      tpm_log_tagged_event(TPM2_PCR_KERNEL_CONFIG, addon.blob, addon.blob_size, tag, addon.filename, &measured);
  if (EFI_ERROR(err)) {
    log_error(err, "Unable to extend PCR %i with %s addon '%ls': %m", static_cast<int>(TPM2_PCR_KERNEL_CONFIG), kind,
              addon.filename);
    return false;
  }
  fold_measured(parameters_measured, measured);
  return true;
}

namespace {

void *PHYSICAL_ADDRESS_TO_POINTER(EFI_PHYSICAL_ADDRESS addr) {
  return reinterpret_cast<void *>(static_cast<uintptr_t>(addr));
}

// memory_offset counts from the base of the loaded image, so the result points into the image
// itself and must not be passed to free.
const uint8_t *section_data(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent &section) {
  return static_cast<const uint8_t *>(loaded_image->ImageBase) + section.memory_offset;
}

// The array may move when it grows, so callers must reach it through *all_initrds and keep no
// pointer to an entry across calls. Only the pointer and length are copied, not the bytes.
void append_piece(iovec **all_initrds, size_t *n_all_initrds, iovec piece) {
  *all_initrds = static_cast<iovec *>(
      xrealloc(*all_initrds, *n_all_initrds * sizeof(iovec), (*n_all_initrds + 1) * sizeof(iovec)));
  (*all_initrds)[(*n_all_initrds)++] = piece;
}

// The measured answer of one pack_cpio call, or nothing when the call failed.
struct PackAnswer {
  // When false, measured carries no answer and must not be folded.
  bool ok;
  bool measured;
};

PackAnswer pack_sidecar(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const char16_t *directory,
                        const char16_t *match, const char16_t *exclude, const CpioTarget &target,
                        const char16_t *description, iovec *slot) {
  bool measured = false;
  EFI_STATUS err = pack_cpio(loaded_image, directory, match, exclude, target, description, slot, &measured);
  return {!EFI_ERROR(err), measured};
}

// A failed pack leaves the record as it was, so an archive that could not be built does not count
// as one left unmeasured.
void fold_answer(Measured *record, PackAnswer answer) {
  if (answer.ok) fold_measured(record, answer.measured);
}

}  // namespace

void acquire_previous_initrd(iovec *ret_previous) {
  assert_se(ret_previous);

  // LocateDevicePath moves dp past the part of the path it matched, so a local pointer is handed
  // in. LoadFile then gets the remainder, and the constant path is not changed.
  auto *dp = reinterpret_cast<EFI_DEVICE_PATH *>(const_cast<InitrdMediaDevicePath *>(&initrd_media_device_path));
  EFI_HANDLE handle = nullptr;
  EFI_LOAD_FILE2_PROTOCOL *load_file = nullptr;
  UINTN size = 0;

  EFI_STATUS err = BS->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL::guid, &dp, &handle);
  if (!EFI_ERROR(err)) err = handle_protocol(handle, &load_file);
  if (!EFI_ERROR(err)) {
    // The null buffer only asks for the size, so EFI_BUFFER_TOO_SMALL with a nonzero size is the
    // answer that leads on to the real read. Success or a size of 0 means there is nothing to
    // load, and the slot stays as it was.
    err = load_file->LoadFile(load_file, dp, false, &size, nullptr);
    if (err == EFI_SUCCESS || (err == EFI_BUFFER_TOO_SMALL && size == 0)) {
      log_debug(EFI_SUCCESS, "No previous initrd registered.");
      return;
    }
  }
  if (err == EFI_BUFFER_TOO_SMALL) {
    PoolPtr<uint8_t> buffer(static_cast<uint8_t *>(xmalloc(size)));
    // LoadFile may rewrite size, so the real size of the buffer is kept for the check after the
    // call.
    UINTN allocated = size;
    err = load_file->LoadFile(load_file, dp, false, &size, buffer.get());
    // A size beyond the buffer would send the combination reading past it.
    if (!EFI_ERROR(err) && size > allocated) err = EFI_BAD_BUFFER_SIZE;
    // release passes the buffer to the slot, which free_initrd_slots later frees. On an error the
    // PoolPtr frees it instead.
    if (!EFI_ERROR(err)) {
      *ret_previous = iovec{buffer.release(), size};
      log_debug(EFI_SUCCESS, "Successfully loaded previously registered initrd (%zu bytes).", size);
      return;
    }
  }

  // Errors from the lookup, the size query and the read all end here. EFI_NOT_FOUND is the
  // ordinary case of no registered initrd, so it is kept out of the warnings.
  if (err == EFI_NOT_FOUND)
    log_debug(err, "No previous initrd registered.");
  else
    log_warning(err, "Failed to read previously registered initrd, ignoring.");
}

void generate_sidecar_initrds(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, iovec *initrds,
                              Measured *parameters_measured, Measured *sysext_measured, Measured *confext_measured) {
  assert_se(loaded_image);
  assert_se(initrds);
  assert_se(parameters_measured && sysext_measured && confext_measured);

  // Both credential archives share this record with the add-ons, whose answers
  // collect_initrd_pieces folds in later.
  fold_answer(parameters_measured,
              pack_sidecar(loaded_image, nullptr, u".cred", nullptr, CPIO_TARGET_CREDENTIALS, u"Credentials initrd",
                           &initrds[INITRD_SLOT_CREDENTIALS]));
  fold_answer(parameters_measured,
              pack_sidecar(loaded_image, u"\\loader\\credentials", u".cred", nullptr, CPIO_TARGET_GLOBAL_CREDENTIALS,
                           u"Global credentials initrd", &initrds[INITRD_SLOT_GLOBAL_CREDENTIALS]));

  // A file such as net.confext.raw matches ".raw" as well. The exclude pattern keeps it out of the
  // system extensions, and the ".confext.raw" calls below pick it up, so it is not packed twice.
  fold_answer(sysext_measured, pack_sidecar(loaded_image, nullptr, u".raw", u".confext.raw", CPIO_TARGET_SYSEXT,
                                            u"System extension initrd", &initrds[INITRD_SLOT_SYSEXT]));
  fold_answer(sysext_measured,
              pack_sidecar(loaded_image, u"\\loader\\extensions", u".raw", u".confext.raw",
                           CPIO_TARGET_GLOBAL_SYSEXT, u"Global system extension initrd",
                           &initrds[INITRD_SLOT_GLOBAL_SYSEXT]));

  fold_answer(confext_measured,
              pack_sidecar(loaded_image, nullptr, u".confext.raw", nullptr, CPIO_TARGET_CONFEXT,
                           u"Configuration extension initrd", &initrds[INITRD_SLOT_CONFEXT]));
  fold_answer(confext_measured,
              pack_sidecar(loaded_image, u"\\loader\\extensions", u".confext.raw", nullptr,
                           CPIO_TARGET_GLOBAL_CONFEXT, u"Global configuration extension initrd",
                           &initrds[INITRD_SLOT_GLOBAL_CONFEXT]));
}

void generate_embedded_initrds(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *sections,
                               iovec *initrds) {
  assert_se(loaded_image);
  assert_se(sections);
  assert_se(initrds);

  // Row order does not set the order in the initrd, because append_initrd_slots goes by slot
  // number: os-release (slot 11) ends up before profile (slot 12) although its row comes later.
  static constexpr struct {
    UkiSection section;
    InitrdSlot slot;
    const char16_t *filename;
  } table[] = {
      {UKI_SECTION_PCRSIG, INITRD_SLOT_PCRSIG, u"tpm2-pcr-signature.json"},
      {UKI_SECTION_PCRPKEY, INITRD_SLOT_PCRPKEY, u"tpm2-pcr-public-key.pem"},
      {UKI_SECTION_PROFILE, INITRD_SLOT_PROFILE, u"profile"},
      {UKI_SECTION_OSREL, INITRD_SLOT_OSREL, u"os-release"},
  };

  for (const auto &t : table) {
    const SectionExtent &s = sections[t.section];
    // The slot of an absent section stays empty, and append_initrd_slots passes over it.
    if (!section_present(s)) continue;
    (void)pack_cpio_literal({section_data(loaded_image, s), s.memory_size}, CPIO_TARGET_EXTRA, t.filename,
                            &initrds[t.slot]);
  }
}

void generate_boot_secret_initrd(const uint8_t secret[BOOT_SECRET_SIZE], iovec *initrds) {
  assert_se(secret);
  assert_se(initrds);

  uint8_t any = 0;
  // The OR gathers the bits of all 32 bytes, so a single nonzero byte anywhere is enough to get an
  // archive.
  for (size_t i = 0; i < BOOT_SECRET_SIZE; i++) any |= secret[i];
  if (!any) return;

  (void)pack_cpio_literal({secret, BOOT_SECRET_SIZE}, CPIO_TARGET_EXTRA_SECRET, u"boot-secret",
                          &initrds[INITRD_SLOT_BOOT_SECRET]);
}

void lookup_embedded_initrds(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const SectionExtent *sections,
                             iovec *initrds) {
  assert_se(loaded_image);
  assert_se(sections);
  assert_se(initrds);

  const struct {
    UkiSection section;
    InitrdSlot slot;
  } table[] = {{UKI_SECTION_INITRD, INITRD_SLOT_EMBEDDED}, {UKI_SECTION_UCODE, INITRD_SLOT_UCODE}};
  for (const auto &t : table) {
    const SectionExtent &s = sections[t.section];
    // The const_cast only satisfies iovec's field type. These slots borrow image memory, which is
    // why free_initrd_slots has to skip exactly these two.
    if (section_present(s))
      initrds[t.slot] = iovec{const_cast<uint8_t *>(section_data(loaded_image, s)), s.memory_size};
  }
}

void measure_and_append_ucode_addons(const NamedAddon *ucode_addons, size_t n_ucode_addons,
                                     Measured *parameters_measured, iovec **all_initrds, size_t *n_all_initrds) {
  assert_se(ucode_addons || n_ucode_addons == 0);
  assert_se(parameters_measured);
  assert_se(all_initrds && n_all_initrds);

  // Last listed first: the microcode loader reads the first archive it finds.
  for (size_t i = n_ucode_addons; i > 0; i--) {
    // i runs from n down to 1 and is used as i - 1, since an unsigned index could never fall below
    // 0 to end the loop. Add-ons A, B, C are taken as C, B, A.
    const NamedAddon &a = ucode_addons[i - 1];
    // Measuring comes before appending, so a blob whose measurement failed never enters the piece
    // list. With A, B, C and a failure at B, only C is used.
    if (!measure_named_addon(a, EVENT_TAG_UCODE_ADDON, "UCODE", parameters_measured)) return;
    // An empty blob has been measured by now but adds no piece.
    if (a.blob && a.blob_size > 0) append_piece(all_initrds, n_all_initrds, iovec{a.blob, a.blob_size});
  }
}

// The slot numbers are the order of the archives in the final initrd, so renumbering InitrdSlot
// moves their contents. The entries point at the slots' buffers, which must outlive the list.
void append_initrd_slots(const iovec *initrds, iovec **all_initrds, size_t *n_all_initrds) {
  assert_se(initrds);
  assert_se(all_initrds && n_all_initrds);
  for (size_t i = 0; i < INITRD_SLOT_COUNT; i++)
    if (iovec_is_set(initrds[i])) append_piece(all_initrds, n_all_initrds, initrds[i]);
}

void measure_and_append_initrd_addons(const NamedAddon *initrd_addons, size_t n_initrd_addons,
                                      Measured *parameters_measured, iovec **all_initrds, size_t *n_all_initrds) {
  assert_se(initrd_addons || n_initrd_addons == 0);
  assert_se(parameters_measured);
  assert_se(all_initrds && n_all_initrds);

  for (size_t i = 0; i < n_initrd_addons; i++) {
    const NamedAddon &a = initrd_addons[i];
    // Here the list runs forwards, so with A, B, C and a failure at B only A is used.
    if (!measure_named_addon(a, EVENT_TAG_INITRD_ADDON, "INITRD", parameters_measured)) return;
    if (a.blob && a.blob_size > 0) append_piece(all_initrds, n_all_initrds, iovec{a.blob, a.blob_size});
  }
}

void collect_initrd_pieces(const InitrdSources &sources, iovec *initrds, Measured *parameters_measured,
                           Measured *sysext_measured, Measured *confext_measured, iovec **all_initrds,
                           size_t *n_all_initrds) {
  assert_se(sources.boot_secret);

  // The calls down to lookup_embedded_initrds fill separate slots, so their order does not decide
  // where an archive lands. It does decide the order of measurements: a PCR's final value depends
  // on the sequence of extends, so moving the sidecar step behind the add-ons would change it.
  acquire_previous_initrd(&initrds[INITRD_SLOT_PREVIOUS]);
  generate_sidecar_initrds(sources.loaded_image, initrds, parameters_measured, sysext_measured, confext_measured);
  generate_embedded_initrds(sources.loaded_image, sources.sections, initrds);
  generate_boot_secret_initrd(sources.boot_secret, initrds);
  lookup_embedded_initrds(sources.loaded_image, sources.sections, initrds);

  // Goes ahead of the slots so that microcode add-ons precede the image's own .ucode in slot 0 and
  // are found first.
  measure_and_append_ucode_addons(sources.ucode_addons, sources.n_ucode_addons, parameters_measured, all_initrds,
                                  n_all_initrds);
  append_initrd_slots(initrds, all_initrds, n_all_initrds);
  measure_and_append_initrd_addons(sources.initrd_addons, sources.n_initrd_addons, parameters_measured,
                                   all_initrds, n_all_initrds);
}

EFI_STATUS combine_initrds(const iovec *initrds, size_t n_initrds, iovec *slots, Pages *ret_pages,
                           iovec *ret_initrd) {
  assert_se(initrds || n_initrds == 0);
  assert_se(slots);
  assert_se(ret_pages);
  assert_se(ret_initrd);

  if (n_initrds == 0) {
    *ret_initrd = iovec{nullptr, 0};
    return EFI_SUCCESS;
  }
  // The piece may also be a slot's buffer or an add-on blob, so whatever owns it must stay alive
  // as long as the initrd is in use. *ret_pages is not written.
  if (n_initrds == 1) {
    // Handed over in place: it may lie inside our own image.
    *ret_initrd = initrds[0];
    return EFI_SUCCESS;
  }

  size_t n = 0;
  for (size_t i = 0; i < n_initrds; i++) {
    // A length of 5 counts as 8, and 8 stays 8. Within 3 of SIZE_MAX the rounding would wrap to 0,
    // so such a length becomes SIZE_MAX and cannot shrink the total.
    size_t padded = initrds[i].iov_len > SIZE_MAX - 3 ? SIZE_MAX : (initrds[i].iov_len + 3) & ~size_t(3);
    // Leaves before anything is allocated or freed, so the slots still belong to the caller.
    if (__builtin_add_overflow(n, padded, &n)) return EFI_OUT_OF_RESOURCES;
  }

  // Rounds up without first adding to n, which could wrap: with 4096-byte pages, 4096 bytes take
  // one page and 4097 take two.
  UINTN n_pages = n / EFI_PAGE_SIZE + (n % EFI_PAGE_SIZE != 0);
  // For AllocateMaxAddress this goes in as the highest address allowed and comes back as the start
  // of the pages. If no such range is free, the fallback takes pages at any address.
  EFI_PHYSICAL_ADDRESS addr = UINT32_MAX;
  Pages pages;
  if (BS->AllocatePages(AllocateMaxAddress, EfiLoaderData, n_pages, &addr) == EFI_SUCCESS)
    pages = Pages(addr, n_pages);
  else
    pages = xmalloc_pages(AllocateAnyPages, EfiLoaderData, n_pages, 0);

  uint8_t *p = pages.ptr<uint8_t>();
  for (size_t i = 0; i < n_initrds; i++) {
    size_t len = initrds[i].iov_len;
    memcpy(p, initrds[i].iov_base, len);
    p += len;
    // The outer modulo turns 4 into 0 for a length that is already a multiple: 5 gives 3, 8 gives
    // 0.
    size_t pad = (4 - len % 4) % 4;
    // AllocatePages does not clear memory, so the padding has to be written.
    memset(p, 0, pad);
    p += pad;
  }
  // The sizing loop and this one must round every piece alike; if one is changed without the
  // other, the copy no longer ends at n bytes and this halts.
  assert_se(PHYSICAL_ADDRESS_TO_POINTER(pages.addr + n) == p);

  *ret_initrd = iovec{pages.ptr(), n};
  *ret_pages = std::move(pages);

  // Every byte of the slots now lives in the copy.
  free_initrd_slots(slots);
  return EFI_SUCCESS;
}

void free_initrd_slots(iovec *initrds) {
  assert_se(initrds);
  for (size_t i = 0; i < INITRD_SLOT_COUNT; i++) {
    if (i == INITRD_SLOT_UCODE || i == INITRD_SLOT_EMBEDDED) continue;  // inside the image
    // The wipe needs the pointer and length, so it must come before the free and the reset below.
    // Freeing alone would leave the secret readable in pool memory.
    if (i == INITRD_SLOT_BOOT_SECRET) explicit_bzero_safe(initrds[i].iov_base, initrds[i].iov_len);
    free(initrds[i].iov_base);
    // An emptied slot keeps a later call from freeing the same buffer again, and
    // append_initrd_slots from listing it.
    initrds[i] = iovec{nullptr, 0};
  }
}

// Clears whole pages, including the unused tail of the last one. When combine_initrds got no piece
// or just one, no pages are held and there is nothing to wipe here; a lone boot-secret archive is
// then wiped by free_initrd_slots.
void free_combined_initrd(Pages *pages) {
  assert_se(pages);
  // The combination may hold the boot-secret archive.
  if (pages->n_pages > 0) explicit_bzero_safe(pages->ptr(), pages->size());
  pages->reset();
}

}  // namespace corvane
