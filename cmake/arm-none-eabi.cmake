# arm-none-eabi.cmake - cross build for the Cortex-M7 of the STM32H743 (and the emulator board).
#
#   cmake -S . -B build-chip -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake
#
# Debian's gcc-arm-none-eabi with newlib and the full libstdc++ (the nano one aborts on a throw,
# and errors unwind with exceptions). Hard float on the double-precision FPU.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size")
# No host program can run: compiler checks link a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(OSTREL_CPU_FLAGS "-mcpu=cortex-m7 -mthumb -mfpu=fpv5-d16 -mfloat-abi=hard")
# (-Wno-psabi: only notes about a GCC 7.1 change of how some aggregates are passed)
set(CMAKE_C_FLAGS_INIT "${OSTREL_CPU_FLAGS} -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${OSTREL_CPU_FLAGS} -ffunction-sections -fdata-sections -fno-rtti -Wno-psabi")
set(CMAKE_ASM_FLAGS_INIT "${OSTREL_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${OSTREL_CPU_FLAGS} -nostartfiles -Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Which board the image is for: stm32h743 (the Nucleo-144) or mps2 (qemu's mps2-an500).
if(NOT OSTREL_BOARD)
  set(OSTREL_BOARD stm32h743 CACHE STRING "Board the image is built for")
endif()
