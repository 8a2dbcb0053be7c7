# The demo unified kernel image: the bare stub with our kernel image and its payload text.
#   build/out/corvane-stub.efi = corvane-stub-bare.efi + .zorva (build/out/zorva), .osrel,
#   .cmdline, .uname (CORVANE_KERNEL_RELEASE)
set(CORVANE_KERNEL_RELEASE "6.12.0-corvane" CACHE STRING "Kernel release written into .uname of the demo image")
set(CORVANE_DEMO_CMDLINE "console=ttyS0" CACHE STRING "Kernel command line written into .cmdline of the demo image")

function(corvane_demo_uki)
  # The kernel image is itself made by a deferred call, which may come after this one.
  if(NOT TARGET zorva AND NOT CORVANE_DEMO_UKI_RETRIED)
    set(CORVANE_DEMO_UKI_RETRIED TRUE PARENT_SCOPE)
    set(CORVANE_DEMO_UKI_RETRIED TRUE CACHE INTERNAL "")
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL corvane_demo_uki)
    return()
  endif()
  unset(CORVANE_DEMO_UKI_RETRIED CACHE)
  if(NOT TARGET zorva OR NOT TARGET ukify OR NOT TARGET corvane-stub-bare)
    message(WARNING "zorva, ukify or corvane-stub-bare is missing: no corvane-stub.efi is built")
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/demo-uki)
  file(MAKE_DIRECTORY ${dir})
  file(GENERATE OUTPUT ${dir}/os-release CONTENT
    "NAME=\"Corvane\"\nID=corvane\nPRETTY_NAME=\"Corvane ${PROJECT_VERSION}\"\nVERSION_ID=${PROJECT_VERSION}\n")
  file(GENERATE OUTPUT ${dir}/cmdline CONTENT "${CORVANE_DEMO_CMDLINE}")
  file(GENERATE OUTPUT ${dir}/uname CONTENT "${CORVANE_KERNEL_RELEASE}")
  set(uki ${CORVANE_OUT}/corvane-stub.efi)
  add_custom_command(OUTPUT ${uki}
    COMMAND ukify --stub ${CORVANE_OUT}/corvane-stub-bare.efi
            --section .osrel=${dir}/os-release --section .cmdline=${dir}/cmdline
            --section .uname=${dir}/uname --section .zorva=${CORVANE_OUT}/zorva -o ${uki}
    DEPENDS ukify corvane-stub-bare zorva ${CORVANE_OUT}/corvane-stub-bare.efi ${CORVANE_OUT}/zorva
            ${dir}/os-release ${dir}/cmdline ${dir}/uname
    COMMENT "Assembling corvane-stub.efi" VERBATIM)
  add_custom_target(corvane-stub ALL DEPENDS ${uki})
endfunction()
# zorva is made once every folder is known (kernel/image defers it): so is this.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL corvane_demo_uki)
