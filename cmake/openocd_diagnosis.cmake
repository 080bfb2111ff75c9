# The one line the flash target prints after a failed OpenOCD run: the likely
# cause and what to check, read from OpenOCD's exit status and its log. The
# patterns are OpenOCD's own wording (0.12); tests/flash/openocd_output holds
# the logs they were taken from.

# Configuration: a file that is not there, no adapter, no target.
set(FW_OPENOCD_NO_FILE "Can't find ([^\n]+)")
set(FW_OPENOCD_NO_ADAPTER "Debug Adapter has to be specified|Debug adapter does(n't| not) support any transports")
set(FW_OPENOCD_NO_TARGET "gdb services need one or more targets defined")
# The adapter: configured, but no probe found or reached.
set(FW_OPENOCD_NO_PROBE
    "unable to find a matching [^\n]* device|[Nn]o device found|unable to open [^\n]* device|open failed|Error on socket|couldn't (open|connect)|LIBUSB_ERROR")
# The board: the probe is there, nothing answers behind it.
set(FW_OPENOCD_NO_BOARD
    "scan chain interrogation failed|IR capture error|Invalid ACK|STICKY ERROR|Error connecting DP|cannot read IDR|Examination failed")

# fw_openocd_diagnosis(<out_var> <status> <log>): the line, or empty when
# OpenOCD succeeded.
function(fw_openocd_diagnosis out_var status log)
  set(cfg "FW_OPENOCD_CFG ('interface/your-probe.cfg;target/your-target.cfg', probe first)")
  if(status STREQUAL "0")
    set(line "")
  elseif(NOT status MATCHES "^[0-9]+$")
    set(line "flash: openocd could not be run (${status}): check FW_OPENOCD")
  elseif(log MATCHES "${FW_OPENOCD_NO_FILE}")
    set(line "flash: OpenOCD cannot find the configuration ${CMAKE_MATCH_1}: check ${cfg}; each entry is a file or a name in OpenOCD's script path")
  elseif(log MATCHES "${FW_OPENOCD_NO_ADAPTER}")
    set(line "flash: the configuration names no debug probe before the target: check ${cfg}")
  elseif(log MATCHES "${FW_OPENOCD_NO_TARGET}")
    set(line "flash: the configuration names no target: add your target's configuration to ${cfg}")
  elseif(log MATCHES "${FW_OPENOCD_NO_PROBE}")
    set(line "flash: no debug probe found: check that it is plugged in, that its interface configuration is the one for your probe, and that your user may open it (udev rules)")
  elseif(log MATCHES "${FW_OPENOCD_NO_BOARD}")
    set(line "flash: no board answers the probe: check the board's power, the debug cable and its orientation, the reset line, and the transport and adapter speed in your configuration")
  else()
    set(line "flash: openocd failed (status ${status}): its lines above say why")
  endif()
  set(${out_var} "${line}" PARENT_SCOPE)
endfunction()
