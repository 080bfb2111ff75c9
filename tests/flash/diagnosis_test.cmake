# The flash target's line after a failed OpenOCD run, on logs of OpenOCD 0.12
# captured on this machine without a board (openocd_output/: each named by
# the configuration that gave it; line_all_* came from a network bit-bang
# probe whose data line stayed low or high, as with an unpowered board).
# Usage: cmake -DDIAGNOSIS=<openocd_diagnosis.cmake> -DOUTPUTS=<dir> -P diagnosis_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${DIAGNOSIS})

# log file (or "-": the log is empty) | status | the start of the line
set(cases
  "no_configuration.txt|1|flash: the configuration names no debug probe"
  "target_only.txt|1|flash: the configuration names no debug probe"
  "missing_file.txt|1|flash: OpenOCD cannot find the configuration /path/to/missing.cfg: check FW_OPENOCD_CFG"
  "no_target.txt|1|flash: the configuration names no target"
  "no_probe.txt|1|flash: no debug probe found"
  "probe_not_plugged_in.txt|1|flash: no debug probe found"
  "silent_board.txt|1|flash: no board answers the probe"
  "line_all_ones.txt|1|flash: no board answers the probe"
  "line_all_zeroes.txt|1|flash: no board answers the probe"
  "-|1|flash: openocd failed (status 1): its lines above say why"
  "-|No such file or directory|flash: openocd could not be run (No such file or directory)"
  "silent_board.txt|0|")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 file)
  list(GET case 1 status)
  list(GET case 2 want)
  set(log "")
  if(NOT file STREQUAL "-")
    file(READ "${OUTPUTS}/${file}" log)
  endif()
  fw_openocd_diagnosis(line "${status}" "${log}")
  string(FIND "${line}" "${want}" at)
  if(NOT at EQUAL 0 OR (want STREQUAL "" AND NOT line STREQUAL "") OR line MATCHES "\n")
    string(APPEND failures "${file} (status ${status}): got \"${line}\", want one line starting \"${want}\"\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
