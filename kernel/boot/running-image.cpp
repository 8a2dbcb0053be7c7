/*
 * Reports where the running image lies: firmware builds work it out from link symbols, host builds
 * return a record set beforehand.
 */
#include "kernel/boot/running-image.h"

#include "kernel/boot/phys-mem.h"

#if CORVANE_FIRMWARE
// Link symbols of the protected-mode part (kernel/image/zorva.lds).
extern "C" {
extern uint8_t _head[] __attribute__((visibility("hidden")));
extern uint8_t _end[] __attribute__((visibility("hidden")));
extern uint8_t _pgtable[] __attribute__((visibility("hidden")));
}
#endif

namespace zorva {

#if CORVANE_FIRMWARE
running_image running_image_extent() { return {ptr_to_phys(_head), ptr_to_phys(_end), _pgtable}; }
#else
namespace {
// Start and end are 0 and pgtable is null until running_image_set is called.
running_image host_image;
}  // namespace

running_image running_image_extent() { return host_image; }
void running_image_set(const running_image &image) { host_image = image; }
#endif

}  // namespace zorva
