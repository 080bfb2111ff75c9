# clangd reads the merged compile database as an IDE does: the image's files
# with the cross compiler (its own headers through --query-driver), a host
# file with the host's, each parsed without an error.
# Usage: cmake -DCLANGD=<clangd> -DDB_DIR=<dir of compile_commands.json> -DSOURCE=<tree> -DWORK=<dir> -P clangd_test.cmake
cmake_minimum_required(VERSION 3.25)

if(CLANGD STREQUAL "" OR CLANGD MATCHES "-NOTFOUND$")
  message(FATAL_ERROR "clangd is not installed: scripts/deps.sh installs it")
endif()

# file | the compiler its command must name
set(cases
  "startup.cpp|arm-none-eabi-g\\+\\+"
  "main.cpp|arm-none-eabi-g\\+\\+"
  "time/tmzone.cpp|arm-none-eabi-g\\+\\+"
  "platform/device/sysctl_clock.cpp|arm-none-eabi-g\\+\\+"
  "platform/host/recorder.cpp|/c\\+\\+")
file(MAKE_DIRECTORY "${WORK}")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 file)
  list(GET case 1 compiler)
  # --check-lines=1 keeps clangd's per-token feature tests to one line; the
  # whole file is still parsed and its diagnostics reported.
  execute_process(COMMAND "${CLANGD}" --compile-commands-dir=${DB_DIR} --query-driver=/usr/bin/arm-none-eabi-g*
                          --check-lines=1 --check=${SOURCE}/${file}
                  WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE out ERROR_VARIABLE log RESULT_VARIABLE status)
  if(NOT log MATCHES "Compile command from CDB is: [^\n]*${compiler} ")
    string(APPEND failures "${file}: not compiled with ${compiler}:\n${log}\n")
  elseif(NOT status EQUAL 0 OR NOT log MATCHES "All checks completed, 0 errors")
    string(APPEND failures "${file}: clangd exit ${status}:\n${log}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
