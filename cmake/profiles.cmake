# Compile profiles. Every target picks one of these interface libraries:
#   corvane_host      host code (tools, tests), with sanitizers when CORVANE_SANITIZE
#   corvane_fuzz      libFuzzer targets and the libraries they fuzz (fuzzer + ASan + UBSan)
#   corvane_stub_fw   freestanding code of corvane-stub (UEFI, SSE allowed)
#   corvane_kernel_fw freestanding code of zorva (no SSE, no stack protector)
# -Wall -Wextra -Werror in all of them.

set(CORVANE_WARNINGS -Wall -Wextra -Werror)

add_library(corvane_host INTERFACE)
target_compile_options(corvane_host INTERFACE ${CORVANE_WARNINGS} -fno-omit-frame-pointer)
if(CORVANE_SANITIZE)
  target_compile_options(corvane_host INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)
  target_link_options(corvane_host INTERFACE -fsanitize=address,undefined)
endif()

# Objects get the fuzzer's coverage instrumentation; libFuzzer's main comes in only where
# an executable links, so fuzz targets and the _fuzz variants of libraries share one profile.
add_library(corvane_fuzz INTERFACE)
target_compile_options(corvane_fuzz INTERFACE ${CORVANE_WARNINGS} -g -O1
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -DCORVANE_FUZZING=1)
target_link_options(corvane_fuzz INTERFACE -fsanitize=fuzzer,address,undefined)

# Flags common to both firmware programs.
set(CORVANE_FW_COMMON
  ${CORVANE_WARNINGS}
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  -mno-red-zone -fPIE -fvisibility=hidden -fno-common
  -ffunction-sections -fdata-sections -O2 -g -fno-omit-frame-pointer
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
  -DCORVANE_FIRMWARE=1)

add_library(corvane_stub_fw INTERFACE)
target_compile_options(corvane_stub_fw INTERFACE ${CORVANE_FW_COMMON}
  -fstack-protector-strong -mstack-protector-guard=global)

add_library(corvane_kernel_fw INTERFACE)
target_compile_options(corvane_kernel_fw INTERFACE ${CORVANE_FW_COMMON}
  -mgeneral-regs-only -fno-stack-protector)

# Libraries built for firmware and for the host come in variants from one source list:
#   <name>_host (tests, tools), <name>_fuzz (coverage for libFuzzer), <name>_fw (firmware).
# fw_profile is corvane_stub_fw or corvane_kernel_fw.

function(corvane_variants name fw_profile)
  add_library(${name}_host STATIC ${ARGN})
  target_link_libraries(${name}_host PUBLIC corvane_host efi_headers)
  if(CORVANE_FUZZ)
    add_library(${name}_fuzz STATIC ${ARGN})
    target_link_libraries(${name}_fuzz PUBLIC corvane_fuzz efi_headers)
  endif()
  add_library(${name}_fw STATIC ${ARGN})
  target_link_libraries(${name}_fw PUBLIC ${fw_profile} efi_headers)
endfunction()

# Links one variant set of a library to the same variant of another.
function(corvane_variants_link name dep)
  target_link_libraries(${name}_host PUBLIC ${dep}_host)
  if(CORVANE_FUZZ)
    target_link_libraries(${name}_fuzz PUBLIC ${dep}_fuzz)
  endif()
  target_link_libraries(${name}_fw PUBLIC ${dep}_fw)
endfunction()
