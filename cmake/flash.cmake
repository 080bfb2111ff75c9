# Writes a firmware image into a board's flash through OpenOCD, verifies it
# and resets the board: the build's target `flash` runs this.
# Usage: cmake -DOPENOCD=<openocd> -DCFG=<cfg>[|<cfg>...] -DIMAGE=<elf> -P flash.cmake
#
# CFG names the OpenOCD configuration of the board and its probe: files, or
# names in OpenOCD's script path, each given to openocd with -f. OpenOCD is
# run directly, never through a shell, and the image's path goes to its Tcl
# command braced, so no character of a path is read as a command.

if("${CFG}" STREQUAL "")
  message(NOTICE
    "flash: no OpenOCD configuration is named. Name your board's (and probe's) once, then build flash again:\n"
    "  cmake --preset host -DFW_OPENOCD_CFG=/path/to/your-board.cfg\n"
    "  cmake --preset host -DFW_OPENOCD_CFG='interface/your-probe.cfg;target/your-target.cfg'")
  message(FATAL_ERROR "flash: FW_OPENOCD_CFG is not set")
endif()
if("${OPENOCD}" STREQUAL "" OR OPENOCD MATCHES "-NOTFOUND$")
  message(FATAL_ERROR "flash: openocd is not installed: scripts/deps.sh installs it, or name it with -DFW_OPENOCD=/path/to/openocd")
endif()
if(IMAGE MATCHES "[{}\\\\\n]")
  message(FATAL_ERROR "flash: the image path ${IMAGE} holds a brace, a backslash or a line break, which OpenOCD's Tcl cannot take braced; build in a directory without them")
endif()
if(NOT EXISTS "${IMAGE}")
  message(FATAL_ERROR "flash: no image at ${IMAGE}")
endif()

string(REPLACE "|" ";" configs "${CFG}")
set(args)
foreach(config IN LISTS configs)
  list(APPEND args -f "${config}")
endforeach()
# OpenOCD's lines go to the terminal as they come and are kept, so that a
# failure ends with one line naming its likely cause.
execute_process(COMMAND "${OPENOCD}" ${args} -c "program {${IMAGE}} verify reset exit" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE)
if(NOT status EQUAL 0)
  include(${CMAKE_CURRENT_LIST_DIR}/openocd_diagnosis.cmake)
  fw_openocd_diagnosis(line "${status}" "${out}${err}")
  message(NOTICE "${line}")
  message(FATAL_ERROR "flash: openocd failed (${status})")
endif()
