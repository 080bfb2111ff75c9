# The flash target on the installed OpenOCD with configurations that need no
# hardware (cfg/): it fails, OpenOCD's own lines come first, then the one line
# naming the cause.
# Usage: cmake -DFLASH_SCRIPT=... -DOPENOCD=<openocd> -DCFG_DIR=<cfg/> -DWORK=<scratch dir> -P failure_test.cmake
cmake_minimum_required(VERSION 3.25)

if(OPENOCD STREQUAL "" OR OPENOCD MATCHES "-NOTFOUND$")
  message(FATAL_ERROR "openocd is not installed: scripts/deps.sh installs it")
endif()
file(MAKE_DIRECTORY "${WORK}")
set(image "${WORK}/fwcal.elf")
file(WRITE "${image}" "not an image: OpenOCD stops before it reads it")

# configuration | the line
set(cases
  "${CFG_DIR}/no_probe.cfg|flash: no debug probe found"
  "${CFG_DIR}/silent_board.cfg|flash: no board answers the probe"
  "${CFG_DIR}/no_target.cfg|flash: the configuration names no target"
  "${CFG_DIR}/target_only.cfg|flash: the configuration names no debug probe"
  "${WORK}/missing.cfg|flash: OpenOCD cannot find the configuration ${WORK}/missing.cfg")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 cfg)
  list(GET case 1 want)
  execute_process(COMMAND ${CMAKE_COMMAND} -DOPENOCD=${OPENOCD} -DCFG=${cfg} -DIMAGE=${image} -P ${FLASH_SCRIPT}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  set(text "${out}${err}")
  string(FIND "${text}" "Open On-Chip Debugger" openocd_at)
  string(FIND "${text}" "\n${want}" line_at)
  if(status EQUAL 0 OR openocd_at EQUAL -1 OR line_at EQUAL -1 OR line_at LESS openocd_at)
    string(APPEND failures "${cfg}: status ${status}, want OpenOCD's lines, then \"${want}\":\n${text}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
