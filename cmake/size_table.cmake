# Prints the size table of a firmware ELF: bytes of flash and of SRAM by section.
# Usage: cmake -DOBJDUMP=<objdump> -DELF=<file.elf> -P size_table.cmake
#
# A section that is loaded counts in flash (the script stores everything a
# loader writes in flash); one that runs at another address than it is stored
# (.data), or is not loaded at all (.stack), counts in SRAM as well or only.

execute_process(COMMAND ${OBJDUMP} -h ${ELF} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "size table: ${OBJDUMP} -h ${ELF} failed")
endif()

function(pad out text width)
  string(LENGTH "${text}" len)
  set(s "${text}")
  while(len LESS width)
    string(PREPEND s " ")
    math(EXPR len "${len} + 1")
  endwhile()
  set(${out} "${s}" PARENT_SCOPE)
endfunction()

string(REPLACE "\n" ";" lines "${headers}")
set(rows "")
set(flash_total 0)
set(sram_total 0)
set(pending "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *[0-9]+ +([^ ]+) +([0-9a-f]+) +([0-9a-f]+) +([0-9a-f]+) ")
    set(pending "${CMAKE_MATCH_1};${CMAKE_MATCH_2};${CMAKE_MATCH_3};${CMAKE_MATCH_4}")
  elseif(pending AND line MATCHES "ALLOC")
    list(GET pending 0 sec)
    list(GET pending 1 size_hex)
    list(GET pending 2 vma)
    list(GET pending 3 lma)
    math(EXPR size "0x${size_hex}")
    set(flash 0)
    set(sram 0)
    set(stored "0x${lma}")
    if(line MATCHES "LOAD")
      set(flash ${size})
      if(NOT vma STREQUAL lma)
        set(sram ${size})
      endif()
    else()
      set(sram ${size})
      set(stored "-")
    endif()
    math(EXPR flash_total "${flash_total} + ${flash}")
    math(EXPR sram_total "${sram_total} + ${sram}")
    pad(c1 "${sec}" 10)
    string(APPEND stored "          ")
    string(SUBSTRING "${stored}" 0 10 stored)
    pad(c4 "${flash}" 7)
    pad(c5 "${sram}" 7)
    string(APPEND rows "  ${c1}  0x${vma}  ${stored}${c4}${c5}\n")
    set(pending "")
  else()
    set(pending "")
  endif()
endforeach()

get_filename_component(file "${ELF}" NAME)
pad(t4 "${flash_total}" 7)
pad(t5 "${sram_total}" 7)
message("${file}: bytes by section\n"
        "     section  address     stored at    flash   SRAM\n"
        "${rows}"
        "       total                          ${t4}${t5}")
