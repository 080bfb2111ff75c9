# Links the image with a calendar whose month table says December starts a
# day late (334 days before it becomes 335), and expects verify-target to
# report mismatches on it and exit 1.
# Usage: cmake -DSOURCE_DIR=<repo> -DBUILD_DIR=<scratch> -DVERIFY_TARGET=<verify-target> -P changed_constant_caught.cmake
set(original "243, 273, 304, 334}")
set(changed "243, 273, 304, 335}")

file(REMOVE_RECURSE ${BUILD_DIR})
file(READ ${SOURCE_DIR}/time/mktime.cpp text)
string(FIND "${text}" "${original}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "time/mktime.cpp no longer holds \"${original}\": update this test's change")
endif()
string(REPLACE "${original}" "${changed}" text "${text}")
file(WRITE ${BUILD_DIR}/changed/mktime.cpp "${text}")
set(calendar ${BUILD_DIR}/changed/mktime.cpp ${SOURCE_DIR}/time/localtim.cpp ${SOURCE_DIR}/time/gmtime.cpp
             ${SOURCE_DIR}/time/tmzone.cpp)
string(REPLACE ";" "\\;" calendar "${calendar}")

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR}/image
          -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/arm-none-eabi.cmake
          -DFW_IMAGE_CALENDAR_OVERRIDE=${calendar}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR}/image --target fwcal
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the image with the changed calendar did not build:\n${out}")
endif()

execute_process(
  COMMAND ${VERIFY_TARGET} --image ${BUILD_DIR}/image/fwcal.elf --conversions 20000 --records 2000 --formats 0
          --threads 4 --report 3
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "${out}")
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "verify-target exited ${rc} on the changed calendar, not 1:\n${out}\n${err}")
endif()
string(FIND "${err}" "mismatch: " at)
if(at EQUAL -1)
  message(FATAL_ERROR "verify-target showed no mismatch on the changed calendar:\n${err}")
endif()
message(STATUS "verify-target caught the changed calendar")
