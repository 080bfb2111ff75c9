# Two clean builds of the image, in two different directories, must give
# byte-identical .bin files (paths may differ only in the .elf's debug info).
# Usage: cmake -DSOURCE_DIR=<repo> -DBUILD_DIR=<scratch> -P reproducible_build.cmake
foreach(run a b)
  set(dir ${BUILD_DIR}/${run})
  file(REMOVE_RECURSE ${dir})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir}
            -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/arm-none-eabi.cmake
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure ${run} failed:\n${out}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${dir} --target fwcal
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${dir}/fwcal.bin)
    message(FATAL_ERROR "build ${run} failed:\n${out}")
  endif()
endforeach()
file(SIZE ${BUILD_DIR}/a/fwcal.bin size)
if(size EQUAL 0)
  message(FATAL_ERROR "fwcal.bin is empty")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILD_DIR}/a/fwcal.bin ${BUILD_DIR}/b/fwcal.bin
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "two clean builds gave different fwcal.bin files")
endif()
message(STATUS "two clean builds gave identical fwcal.bin files (${size} bytes)")
