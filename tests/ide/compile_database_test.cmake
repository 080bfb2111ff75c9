# The merged compile database: one entry per file; a file the product image
# compiles carries the image's own cross command, a fixture's or peer's the
# sub-build's, a host-only file the host's; no file of either build is lost.
# Usage: cmake -DDB=<merged> -DHOST_DB=<json> -DIMAGE_DB=<json> -DSOURCE=<tree> -P compile_database_test.cmake
cmake_minimum_required(VERSION 3.25)

# Sets <var>_<file> to each entry's command and <var>_files to the files, in order.
function(read_db db var)
  file(READ "${db}" json)
  string(JSON count LENGTH "${json}")
  math(EXPR last "${count} - 1")
  set(files)
  foreach(i RANGE ${last})
    string(JSON source GET "${json}" ${i} file)
    string(JSON command GET "${json}" ${i} command)
    if(NOT DEFINED "${var}_${source}")
      set("${var}_${source}" "${command}" PARENT_SCOPE)
      set("${var}_${source}" "${command}")
    endif()
    list(APPEND files "${source}")
  endforeach()
  set(${var}_files "${files}" PARENT_SCOPE)
endfunction()

read_db("${DB}" db)
read_db("${HOST_DB}" host)
read_db("${IMAGE_DB}" image)

set(failures "")
set(seen)
foreach(source IN LISTS db_files)
  if(source IN_LIST seen)
    string(APPEND failures "${source} has more than one entry\n")
  endif()
  list(APPEND seen "${source}")
endforeach()
foreach(source IN LISTS host_files image_files)
  if(NOT source IN_LIST seen)
    string(APPEND failures "${source} is missing\n")
  endif()
endforeach()

# file | whose command it must carry: fwcal (the product image's), cross (any
# of the sub-build's), host (the host build's, the host compiler's).
set(cases
  "startup.cpp|fwcal"
  "platform/device/rom_calls.cpp|fwcal"
  "platform/device/sysctl_clock.cpp|fwcal"
  "main.cpp|fwcal"
  "uartstdio.cpp|fwcal"
  "time/tmzone.cpp|fwcal"
  "sim/fixtures/spin.cpp|cross"
  "bench/peer/peer_startup.cpp|cross"
  "platform/host/recorder.cpp|host"
  "sim/cli/fwsim_main.cpp|host"
  "tests/gdb/gdb_client_test.cpp|host")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 file)
  list(GET case 1 want)
  set(source "${SOURCE}/${file}")
  set(command "${db_${source}}")
  if(command STREQUAL "")
    string(APPEND failures "${file}: no entry\n")
  elseif(want STREQUAL "fwcal" AND NOT (command MATCHES "arm-none-eabi-g\\+\\+ .*-mcpu=cortex-m4 .* -o CMakeFiles/fwcal\\.dir/"))
    string(APPEND failures "${file}: not the product image's command: ${command}\n")
  elseif(want STREQUAL "cross" AND NOT (command STREQUAL "${image_${source}}" AND command MATCHES "arm-none-eabi-g\\+\\+ .*-mcpu=cortex-m4 "))
    string(APPEND failures "${file}: not the sub-build's cross command: ${command}\n")
  elseif(want STREQUAL "host" AND NOT (command STREQUAL "${host_${source}}" AND NOT command MATCHES "arm-none-eabi"))
    string(APPEND failures "${file}: not the host's command: ${command}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${DB}:\n${failures}")
endif()
