# Merges the host build's compile database and the image sub-build's into one
# an IDE reads: one entry per source file. A file the image compiles gets the
# image's cross command (the product image's own where it has one, else the
# first fixture's or peer's), every other file its host command.
# Usage: cmake -DHOST_DB=<json> -DIMAGE_DB=<json> -DIMAGE_TARGET=<target> -DOUT=<json> -P compile_database.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var HOST_DB IMAGE_DB IMAGE_TARGET OUT)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "compile_database: ${var} is not set")
  endif()
endforeach()

# Adds to `merged` each entry of <db> whose file is not taken yet and whose
# command matches <regex> (empty: any).
function(take db regex)
  file(READ "${db}" json)
  string(JSON count LENGTH "${json}")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON entry GET "${json}" ${i})
      string(JSON source GET "${entry}" file)
      string(JSON command GET "${entry}" command)
      if(NOT source IN_LIST taken AND ("${regex}" STREQUAL "" OR command MATCHES "${regex}"))
        list(APPEND taken "${source}")
        string(APPEND merged "${separator}${entry}")
        set(separator ",\n")
      endif()
    endforeach()
  endif()
  set(taken "${taken}" PARENT_SCOPE)
  set(merged "${merged}" PARENT_SCOPE)
  set(separator "${separator}" PARENT_SCOPE)
endfunction()

set(taken)
set(merged "[")
set(separator "\n")
take("${IMAGE_DB}" " -o CMakeFiles/${IMAGE_TARGET}\\.dir/")
take("${IMAGE_DB}" "")
take("${HOST_DB}" "")
string(APPEND merged "\n]\n")

# Written only when it changes, so an IDE that watches the file reloads it
# only then.
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL merged)
  file(WRITE "${OUT}" "${merged}")
endif()
