# chip.cmake - the firmware linked into a bare-metal image for OSTREL_BOARD:
#   stm32h743  the Nucleo-144 board: ostrel.elf, ostrel.bin (for the board's USB drive), ostrel.hex
#   mps2       qemu's mps2-an500 Cortex-M7, for running the firmware on an emulated processor
# Included by the top-level CMakeLists.txt after the firmware library is defined.
set(OSTREL_CHIP_DIR ${CMAKE_SOURCE_DIR}/board/${OSTREL_BOARD})
if(NOT EXISTS ${OSTREL_CHIP_DIR}/ostrel.ld)
  message(FATAL_ERROR "unknown OSTREL_BOARD '${OSTREL_BOARD}' (stm32h743 or mps2)")
endif()
target_compile_definitions(ostrel_fw PUBLIC OSTREL_BOARD_${OSTREL_BOARD})

# C runtime start, the C library's system calls, the FAT layer without a card driver and the
# direct call of machine-code routines are shared by both Cortex-M7 boards.
set(OSTREL_CHIP_SOURCES ${CMAKE_SOURCE_DIR}/board/stm32h743/crt0.cpp
                        ${CMAKE_SOURCE_DIR}/board/stm32h743/syscalls.cpp
                        ${CMAKE_SOURCE_DIR}/board/stm32h743/fat_none.cpp
                        ${CMAKE_SOURCE_DIR}/board/stm32h743/code.cpp)
file(GLOB OSTREL_BOARD_SOURCES CONFIGURE_DEPENDS ${OSTREL_CHIP_DIR}/*.cpp)
list(APPEND OSTREL_CHIP_SOURCES ${OSTREL_BOARD_SOURCES})
list(REMOVE_DUPLICATES OSTREL_CHIP_SOURCES)

add_executable(ostrel.elf ${OSTREL_CHIP_SOURCES})
target_compile_definitions(ostrel.elf PRIVATE OSTREL_BOARD_${OSTREL_BOARD})
set(OSTREL_LDSCRIPT ${OSTREL_CHIP_DIR}/ostrel.ld)
target_link_options(ostrel.elf PRIVATE -T${OSTREL_LDSCRIPT} -Wl,-Map=ostrel.map
                    -Wl,--print-memory-usage)
set_property(TARGET ostrel.elf APPEND PROPERTY LINK_DEPENDS ${OSTREL_LDSCRIPT})
# (the WHOLE_ARCHIVE feature is not known to CMake for a generic system)
target_link_libraries(ostrel.elf PRIVATE -Wl,--whole-archive ostrel_fw -Wl,--no-whole-archive
                      -Wl,--start-group stdc++ m c gcc -Wl,--end-group)

add_custom_command(TARGET ostrel.elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary ostrel.elf ostrel.bin
  COMMAND ${CMAKE_OBJCOPY} -O ihex ostrel.elf ostrel.hex
  BYPRODUCTS ostrel.bin ostrel.hex
  COMMENT "ostrel.bin and ostrel.hex")

if(OSTREL_BOARD STREQUAL "stm32h743")
  # Link check (tests/chip/image_test.py): the same image with 640 KB more constant data must
  # fail to link, as its code would then pass 0x08100000, where program memory begins.
  add_executable(ostrel_too_big.elf EXCLUDE_FROM_ALL ${OSTREL_CHIP_SOURCES}
                 ${CMAKE_SOURCE_DIR}/tests/chip/too_big.cpp)
  target_compile_definitions(ostrel_too_big.elf PRIVATE OSTREL_BOARD_${OSTREL_BOARD})
  target_link_options(ostrel_too_big.elf PRIVATE -T${OSTREL_LDSCRIPT} -Wl,--undefined=ostrel_too_big)
  target_link_libraries(ostrel_too_big.elf PRIVATE -Wl,--whole-archive ostrel_fw -Wl,--no-whole-archive
                        -Wl,--start-group stdc++ m c gcc -Wl,--end-group)
endif()
