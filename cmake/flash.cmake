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
execute_process(COMMAND "${OPENOCD}" ${args} -c "program {${IMAGE}} verify reset exit" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "flash: openocd failed (${status})")
endif()
