# The flash script: without a configuration it says how to name one and runs
# nothing; with one it hands openocd each configuration with -f and the
# image's path braced in the program command, spaces and $ as they are.
# Usage: cmake -DFLASH_SCRIPT=... -DSTANDIN=... -DWORK=<scratch dir> -P flash_test.cmake

set(image "${WORK}/dir with space/fw$x[exit].elf")
file(MAKE_DIRECTORY "${WORK}/dir with space")
file(WRITE "${image}" "not really an image")

function(run out_var status_var cfg)
  execute_process(COMMAND ${CMAKE_COMMAND} -DOPENOCD=${STANDIN} -DCFG=${cfg} -DIMAGE=${image} -P ${FLASH_SCRIPT}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
  set(${status_var} "${status}" PARENT_SCOPE)
endfunction()

run(out status "")
if(status EQUAL 0 OR NOT out MATCHES "-DFW_OPENOCD_CFG=/path/to/your-board.cfg" OR out MATCHES "<-f>")
  message(FATAL_ERROR "without a configuration: status ${status}, output:\n${out}")
endif()

run(out status "my board.cfg|target/probe.cfg")
set(expected "<-f>\n<my board.cfg>\n<-f>\n<target/probe.cfg>\n<-c>\n<program {${image}} verify reset exit>\n")
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "with a configuration: status ${status}, output:\n${out}\nexpected:\n${expected}")
endif()
