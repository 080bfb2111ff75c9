# Host mode: the host code and its tests, and (FW_BUILD_IMAGE) the firmware
# images as a sub-build, the board simulator and the benchmarks.
option(FW_SANITIZE "Build the host code with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(FW_BUILD_IMAGE "Also build the firmware image, the simulator and the benchmarks" ON)

if(FW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The host's libraries, found once for every directory below.
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)  # tests: the profile and timeline files parsed
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBELF REQUIRED IMPORTED_TARGET libelf)

add_library(fw_calendar STATIC ${FW_CALENDAR_SOURCES})
add_library(fw_console STATIC ${FW_CONSOLE_SOURCES})
add_library(fw_platform_host STATIC platform/host/recorder.cpp)
foreach(lib fw_calendar fw_console fw_platform_host)
  target_include_directories(${lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${lib} PRIVATE fw_warnings)
endforeach()
target_link_libraries(fw_console PUBLIC fw_platform_host)

# The application on the host: UART0's characters on standard output.
add_executable(fwcal-host ${FW_APP_SOURCES})
target_link_libraries(fwcal-host PRIVATE fw_console fw_calendar fw_platform_host fw_warnings)

enable_testing()

if(FW_BUILD_IMAGE)
  # The firmware images as a sub-build of this same source tree, configured
  # with the cross toolchain into ${CMAKE_BINARY_DIR}/image (target fw_image).
  # BUILD_ALWAYS hands every build to the sub-build's own dependency check, so
  # an edited source or linker script relinks the image.
  # The sanitizer pass sets FW_IMAGE_DIR to the normal build's sub-build, so
  # both passes test the same images and the cross build runs in one place.
  include(ExternalProject)
  set(FW_IMAGE_DIR ${CMAKE_BINARY_DIR}/image CACHE PATH "Where the firmware sub-build puts fwcal.elf, .bin, .hex, .map")
  ExternalProject_Add(fw_image
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${FW_IMAGE_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake
    BUILD_ALWAYS TRUE
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${FW_IMAGE_DIR}/fwcal.elf ${FW_IMAGE_DIR}/fwcal.bin
                     ${FW_IMAGE_DIR}/fwcal.hex ${FW_IMAGE_DIR}/fwcal.map)

  # One compile database for an IDE, at ide/compile_commands.json (.clangd
  # names it): the sources the image builds with the image's cross commands,
  # every other file with the host's. Merged after the sub-build, which writes
  # its own database when it configures.
  set(FW_IDE_DATABASE ${CMAKE_BINARY_DIR}/ide/compile_commands.json)
  add_custom_target(compile_database ALL
    COMMAND ${CMAKE_COMMAND} -DHOST_DB=${CMAKE_BINARY_DIR}/compile_commands.json
            -DIMAGE_DB=${FW_IMAGE_DIR}/compile_commands.json -DIMAGE_TARGET=fwcal -DOUT=${FW_IDE_DATABASE}
            -P ${CMAKE_SOURCE_DIR}/cmake/compile_database.cmake
    BYPRODUCTS ${FW_IDE_DATABASE}
    VERBATIM)
  add_dependencies(compile_database fw_image)

  add_subdirectory(sim/core)  # the core model and its unit tests
  add_subdirectory(sim)  # the board simulator and its tests on the image

  # fwsim serving GDB on the image, as an IDE's launch configuration expects
  # it (.vscode/): cmake --build --preset host --target fwsim-gdb.
  set(FW_GDB_PORT 1234 CACHE STRING "Port on 127.0.0.1 of the GDB server that the target fwsim-gdb starts")
  add_custom_target(fwsim-gdb
    COMMAND ${CMAKE_COMMAND} -DFWSIM=$<TARGET_FILE:fwsim> -DPORT=${FW_GDB_PORT} -DIMAGE=${FW_IMAGE_DIR}/fwcal.elf
            -P ${CMAKE_SOURCE_DIR}/cmake/fwsim_gdb.cmake
    USES_TERMINAL VERBATIM)
  add_dependencies(fwsim-gdb fwsim fw_image)

  # Flashing a board: cmake --build --preset host --target flash. The
  # configuration list goes to the script with '|' between its entries, since
  # a ';' would split the command's argument.
  set(FW_OPENOCD_CFG "" CACHE STRING
      "OpenOCD configuration of your board and probe: a file or a ;-list, each given to openocd -f")
  find_program(FW_OPENOCD openocd DOC "OpenOCD, which the target flash runs")
  string(REPLACE ";" "|" openocd_cfg "${FW_OPENOCD_CFG}")
  add_custom_target(flash
    COMMAND ${CMAKE_COMMAND} -DOPENOCD=${FW_OPENOCD} -DCFG=${openocd_cfg} -DIMAGE=${FW_IMAGE_DIR}/fwcal.elf
            -P ${CMAKE_SOURCE_DIR}/cmake/flash.cmake
    DEPENDS fw_image
    USES_TERMINAL VERBATIM)
  add_subdirectory(tests/flash)
  add_subdirectory(tests/ide)
endif()

add_subdirectory(sim/gdb)  # the GDB server needs no image: its tests run in every build
add_subdirectory(tests)
add_subdirectory(verify)

# Footprint and cost: host benchmarks, the bench command and the image's bounds.
if(FW_BUILD_IMAGE)
  add_subdirectory(bench)
endif()
