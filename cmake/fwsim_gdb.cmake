# Runs fwsim as the GDB server of a debugging session: the target fwsim-gdb.
# Usage: cmake -DFWSIM=<fwsim> -DPORT=<port> -DIMAGE=<elf> -P fwsim_gdb.cmake
#
# However the image's run ends (parked, in a handler, killed by the client...)
# the session ended as sessions do, so the target succeeds; only fwsim's own
# failures (64 bad image or usage, 74 an output could not be written, each
# already told on standard error) fail it.
execute_process(COMMAND "${FWSIM}" --gdb "${PORT}" "${IMAGE}" RESULT_VARIABLE status)
if(status EQUAL 64 OR status EQUAL 74 OR NOT status MATCHES "^[0-9]+$")
  message(FATAL_ERROR "fwsim-gdb: fwsim failed (${status})")
endif()
message(STATUS "fwsim-gdb: the session ended, fwsim's status ${status} (fwsim --help lists them)")
