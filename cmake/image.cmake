# Host mode: the firmware image as a sub-build of the same source tree,
# configured with the cross toolchain into ${CMAKE_BINARY_DIR}/image.
# BUILD_ALWAYS hands every build to the sub-build's own dependency check, so
# an edited source or linker script relinks the image.
include(ExternalProject)

set(FW_IMAGE_DIR ${CMAKE_BINARY_DIR}/image)
set(FW_IMAGE_DIR ${FW_IMAGE_DIR} CACHE INTERNAL "Where the firmware sub-build puts fwcal.elf, .bin, .hex, .map")

ExternalProject_Add(fw_image
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${FW_IMAGE_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake
  BUILD_ALWAYS TRUE
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${FW_IMAGE_DIR}/fwcal.elf ${FW_IMAGE_DIR}/fwcal.bin
                   ${FW_IMAGE_DIR}/fwcal.hex ${FW_IMAGE_DIR}/fwcal.map)
