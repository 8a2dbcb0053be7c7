# The demo unified kernel image: the bare stub with our kernel image and its payload.
#   build/out/corvane-stub.efi = corvane-stub-bare.efi + .zorva (build/out/zorva), .osrel,
#   .cmdline, .uname (CORVANE_KERNEL_RELEASE), and with the host's cpio tool
#   .initrd (a newc archive of a tiny tree, zstd-compressed when the zstd tool exists) and
#   .ucode (an uncompressed newc archive holding kernel/x86/microcode/GenuineIntel.bin).
#   build/out/demo.addon.efi: an add-on with .cmdline (CORVANE_DEMO_ADDON_CMDLINE) and the
#   same .uname, which the demo boot puts in \loader\addons.
# Archive members carry mtime 0 and owner 0, so the payload is the same on every build.
set(CORVANE_KERNEL_RELEASE "6.12.0-corvane" CACHE STRING "Kernel release written into .uname of the demo image")
set(CORVANE_DEMO_CMDLINE "console=ttyS0" CACHE STRING "Kernel command line written into .cmdline of the demo image")
set(CORVANE_DEMO_ADDON_CMDLINE "corvane.addon=demo" CACHE STRING "Command line the demo add-on appends")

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
  set(payload_sections)
  set(payload_files)
  corvane_demo_initrd_sections(${dir} payload_sections payload_files)
  set(uki ${CORVANE_OUT}/corvane-stub.efi)
  add_custom_command(OUTPUT ${uki}
    COMMAND ukify --stub ${CORVANE_OUT}/corvane-stub-bare.efi
            --section .osrel=${dir}/os-release --section .cmdline=${dir}/cmdline
            --section .uname=${dir}/uname ${payload_sections}
            --section .zorva=${CORVANE_OUT}/zorva -o ${uki}
    DEPENDS ukify corvane-stub-bare zorva ${CORVANE_OUT}/corvane-stub-bare.efi ${CORVANE_OUT}/zorva
            ${dir}/os-release ${dir}/cmdline ${dir}/uname ${payload_files}
    COMMENT "Assembling corvane-stub.efi" VERBATIM)
  add_custom_target(corvane-stub ALL DEPENDS ${uki})

  # The demo ESP's add-on (build/out/demo.addon.efi): it extends the command line.
  file(GENERATE OUTPUT ${dir}/addon-cmdline CONTENT "${CORVANE_DEMO_ADDON_CMDLINE}")
  set(addon ${CORVANE_OUT}/demo.addon.efi)
  add_custom_command(OUTPUT ${addon}
    COMMAND ukify --addon --section .cmdline=${dir}/addon-cmdline --section .uname=${dir}/uname -o ${addon}
    DEPENDS ukify ${dir}/addon-cmdline ${dir}/uname
    COMMENT "Assembling demo.addon.efi" VERBATIM)
  add_custom_target(demo-addon ALL DEPENDS ${addon})
endfunction()

# The .initrd and .ucode archives of the demo image, made from small trees in dir. Sets
# out_sections to the ukify arguments and out_files to the archives (both empty without
# the cpio tool).
function(corvane_demo_initrd_sections dir out_sections out_files)
  find_program(CORVANE_CPIO cpio)
  find_program(CORVANE_ZSTD zstd)
  if(NOT CORVANE_CPIO)
    message(WARNING "cpio not found: the demo image has no .initrd and no .ucode")
    return()
  endif()
  file(GENERATE OUTPUT ${dir}/initrd-root/init CONTENT
    "#!/bin/sh\n# The demo initrd of ${PROJECT_NAME}: its kernel proper reports and stops before init.\n")
  file(GENERATE OUTPUT ${dir}/initrd-root/etc/initrd-release CONTENT
    "NAME=\"Corvane initrd\"\nID=corvane\nVERSION_ID=${PROJECT_VERSION}\n")
  file(GENERATE OUTPUT ${dir}/ucode-root/kernel/x86/microcode/GenuineIntel.bin CONTENT
    "corvane demo microcode: not a real update\n")

  set(ucode_files ${dir}/ucode-root/kernel/x86/microcode/GenuineIntel.bin)
  set(initrd_files ${dir}/initrd-root/init ${dir}/initrd-root/etc/initrd-release)

  # A staged copy of each tree is packed: members in byte order of their names, dated 0,
  # owned by 0 (the generated tree itself keeps its times, which the build relies on).
  foreach(tree ucode initrd)
    set(stage ${dir}/${tree}-stage)
    set(pack "rm -rf ${stage} && cp -r ${dir}/${tree}-root ${stage} && cd ${stage} && find . -exec touch -h -d @0 {} + && find . -mindepth 1 -printf '%P\\n' | LC_ALL=C sort | ${CORVANE_CPIO} -o -H newc --reproducible -R 0:0 --quiet > ${dir}/${tree}.cpio")
    add_custom_command(OUTPUT ${dir}/${tree}.cpio
      COMMAND sh -c "${pack}"
      DEPENDS ${${tree}_files}
      COMMENT "Packing the demo ${tree} archive" VERBATIM)
  endforeach()
  set(initrd ${dir}/initrd.cpio)
  if(CORVANE_ZSTD)
    set(initrd ${dir}/initrd.cpio.zst)
    add_custom_command(OUTPUT ${initrd}
      COMMAND ${CORVANE_ZSTD} -q -f -19 ${dir}/initrd.cpio -o ${initrd}
      DEPENDS ${dir}/initrd.cpio
      COMMENT "Compressing the demo .initrd" VERBATIM)
  else()
    message(STATUS "No zstd tool (CORVANE_ZSTD): the demo .initrd stays an uncompressed cpio archive")
  endif()
  set(${out_sections} --section .initrd=${initrd} --section .ucode=${dir}/ucode.cpio PARENT_SCOPE)
  set(${out_files} ${initrd} ${dir}/ucode.cpio PARENT_SCOPE)
endfunction()

# zorva is made once every folder is known (kernel/image defers it): so is this.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL corvane_demo_uki)
