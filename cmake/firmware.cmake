# Cross mode: the firmware images. Included by the root CMakeLists.txt when it
# is configured with cmake/arm-none-eabi.cmake (from the host tree that is the
# fw_image sub-build of cmake/host.cmake).

set(FW_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
set(FW_LINKER_SCRIPT ${FW_ROOT}/firmware.ld)

set(FW_STARTUP_SOURCES ${FW_ROOT}/startup.cpp)
set(FW_DEVICE_SOURCES
    ${FW_ROOT}/platform/device/rom_calls.cpp
    ${FW_ROOT}/platform/device/sysctl_clock.cpp
    ${FW_ROOT}/platform/device/uart_clock.cpp)

set(FW_CPU_FLAGS -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard)
# -g only feeds the .elf's debug sections; the .bin and .hex hold none of it.
set(FW_COMPILE_FLAGS ${FW_CPU_FLAGS} -Os -g -ffunction-sections -fdata-sections -fno-jump-tables
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics)
# No C library, no start files: startup.cpp is the run-time start; libgcc only.
# Every input section must be placed by the script (--orphan-handling=error).
set(FW_LINK_FLAGS ${FW_CPU_FLAGS} -nostdlib -Wl,--gc-sections -Wl,--print-memory-usage
    -Wl,--orphan-handling=error -Wl,--build-id=none)

# fw_add_image(NAME <name> SOURCES <files...> [LINKER_SCRIPT <file>])
# Links <name>.elf with the firmware flags (default script: firmware.ld), then
# writes <name>.bin, <name>.hex and <name>.map beside it and prints the size
# table by section.
function(fw_add_image)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;LINKER_SCRIPT" "SOURCES")
  if(NOT arg_NAME OR NOT arg_SOURCES)
    message(FATAL_ERROR "fw_add_image: NAME and SOURCES are required")
  endif()
  if(NOT arg_LINKER_SCRIPT)
    set(arg_LINKER_SCRIPT ${FW_LINKER_SCRIPT})
  endif()
  set(name ${arg_NAME})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})

  add_executable(${name} ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES
    SUFFIX .elf
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    LINK_DEPENDS ${arg_LINKER_SCRIPT})
  target_include_directories(${name} PRIVATE ${FW_ROOT})
  target_compile_options(${name} PRIVATE ${FW_COMPILE_FLAGS})
  # Set for the device's code only: the few places that differ from the host's.
  target_compile_definitions(${name} PRIVATE FW_TARGET_DEVICE=1)
  target_link_options(${name} PRIVATE ${FW_LINK_FLAGS} -T${arg_LINKER_SCRIPT}
    -Wl,-Map=${out}.map)
  target_link_libraries(${name} PRIVATE fw_warnings gcc)

  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${out}.bin
    COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${name}> ${out}.hex
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DELF=$<TARGET_FILE:${name}>
            -P ${FW_ROOT}/cmake/size_table.cmake
    BYPRODUCTS ${out}.bin ${out}.hex ${out}.map
    VERBATIM)
endfunction()

# Extra sources and link options for fwcal. Empty for the product; the
# link-must-fail test (tests/image) adds one byte of static data through them.
set(FW_IMAGE_EXTRA_SOURCES "" CACHE STRING "Extra sources for fwcal (tests only)")
set(FW_IMAGE_EXTRA_LINK_OPTIONS "" CACHE STRING "Extra link options for fwcal (tests only)")
# The calendar sources of fwcal in place of time/*.cpp when set; the target
# verifier's own test links a calendar with a changed constant through it.
set(FW_IMAGE_CALENDAR_OVERRIDE "" CACHE STRING "Calendar sources for fwcal in place of time/ (tests only)")
set(fwcal_calendar_sources ${FW_CALENDAR_SOURCES})
if(FW_IMAGE_CALENDAR_OVERRIDE)
  set(fwcal_calendar_sources ${FW_IMAGE_CALENDAR_OVERRIDE})
endif()

# The product image.
fw_add_image(NAME fwcal
  SOURCES ${FW_STARTUP_SOURCES} ${FW_APP_SOURCES} ${FW_CONSOLE_SOURCES}
          ${fwcal_calendar_sources} ${FW_DEVICE_SOURCES} ${FW_IMAGE_EXTRA_SOURCES})
target_link_options(fwcal PRIVATE ${FW_IMAGE_EXTRA_LINK_OPTIONS})

# ---- Further images -----------------------------------------------------------
# Fixture images (simulator tests) and peer images (benchmarks) call
# fw_add_image() from their own directories; add one add_subdirectory() line
# for each below this comment.
add_subdirectory(${FW_ROOT}/bench/peer ${CMAKE_BINARY_DIR}/bench/peer)  # the peer images
add_subdirectory(${FW_ROOT}/bench/fixture ${CMAKE_BINARY_DIR}/bench/fixture)  # the cost fixture
add_subdirectory(${FW_ROOT}/sim/fixtures ${CMAKE_BINARY_DIR}/fixtures)  # simulator device-rule fixtures
add_subdirectory(${FW_ROOT}/sim/fixtures/core ${CMAKE_BINARY_DIR}/fixtures/core)  # core probe images
add_subdirectory(${FW_ROOT}/sim/fixtures/rtos ${CMAKE_BINARY_DIR}/fixtures/rtos)  # scheduler fixtures
