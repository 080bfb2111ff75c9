# verify/run refuses a bad --only with status 64 and a line naming it,
# before it builds or runs anything: an empty list never means "all".
# Usage: cmake -DRUN=<verify/run> -P run_usage_refused.cmake
# Each case: the --only value, then words of the message.
set(cases
  "|none empty: ''"
  ",|none empty: ','"
  "gmtime,|none empty: 'gmtime,'"
  "gmtime,,localtime|none empty"
  "gmtime localtime|no run named 'gmtime localtime'"
  "nothing|no run named 'nothing'")
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} only)
  math(EXPR from "${bar} + 1")
  string(SUBSTRING "${case}" ${from} -1 words)
  execute_process(COMMAND bash ${RUN} --only "${only}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 30)
  if(NOT rc EQUAL 64)
    message(FATAL_ERROR "--only '${only}': status ${rc}, not 64\n${out}${err}")
  endif()
  string(FIND "${err}" "${words}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "--only '${only}': no \"${words}\" in:\n${err}")
  endif()
endforeach()
