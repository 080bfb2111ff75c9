# Configures the image with one more byte of static data and expects its link
# to fail with the linker script's message about the size of .data.
# Usage: cmake -DSOURCE_DIR=<repo> -DBUILD_DIR=<scratch> -DEXTRA=<file.cpp> -P link_must_fail.cmake
set(expected "firmware.ld: .data is not exactly 57 bytes")

file(REMOVE_RECURSE ${BUILD_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR}
          -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/arm-none-eabi.cmake
          -DFW_IMAGE_EXTRA_SOURCES=${EXTRA}
          -DFW_IMAGE_EXTRA_LINK_OPTIONS=-Wl,--require-defined=g_cOneMoreByte
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target fwcal
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "the image linked with one more byte of static data:\n${out}")
endif()
string(FIND "${out}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the link failed, but not with \"${expected}\":\n${out}")
endif()
message(STATUS "the link failed as expected: ${expected}")
