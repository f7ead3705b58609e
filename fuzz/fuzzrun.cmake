# One fuzz target as a CTest test: it fuzzes for SECONDS on its seeds and on
# the corpus it grows, writes its output to WORK/fuzz-NAME.log and prints one
# line of what it did. A finding fails the test with the end of the log; the
# input that caused it lands in WORK/findings.
#   cmake -DTARGET=<fuzz program> -DNAME=<target> -DSECONDS=<n> -DWORK=<dir> -P fuzzrun.cmake
set(corpus ${WORK}/corpus/${NAME})
set(log ${WORK}/fuzz-${NAME}.log)
file(MAKE_DIRECTORY ${corpus} ${WORK}/findings)
file(GLOB stale ${WORK}/findings/${NAME}-*)
if(stale)
    file(REMOVE ${stale})
endif()

math(EXPR bound "${SECONDS} + 60")
# New inputs go to the first folder; the seeds are read only.
execute_process(
    COMMAND ${TARGET} -max_total_time=${SECONDS} -timeout=10 -print_final_stats=1
            -artifact_prefix=${WORK}/findings/${NAME}- ${corpus} ${WORK}/seeds/${NAME}
    OUTPUT_FILE ${log} ERROR_FILE ${log}
    RESULT_VARIABLE status
    TIMEOUT ${bound})

file(STRINGS ${log} stats REGEX "^stat::(number_of_executed_units|average_exec_per_sec):")
set(runs "?")
set(speed "?")
foreach(line IN LISTS stats)
    if(line MATCHES "number_of_executed_units: *([0-9]+)")
        set(runs ${CMAKE_MATCH_1})
    elseif(line MATCHES "average_exec_per_sec: *([0-9]+)")
        set(speed ${CMAKE_MATCH_1})
    endif()
endforeach()
file(GLOB inputs ${corpus}/*)
list(LENGTH inputs corpusSize)
message("fuzz ${NAME}: ${runs} executions (${speed}/s) in ${SECONDS} s, corpus ${corpusSize} inputs")

if(NOT status STREQUAL "0")
    file(STRINGS ${log} lines)
    list(LENGTH lines count)
    math(EXPR first "${count} - 60")
    if(first LESS 0)
        set(first 0)
    endif()
    list(SUBLIST lines ${first} -1 tail)
    list(JOIN tail "\n" text)
    message("---- last lines of ${log}\n${text}\n----")
    message(FATAL_ERROR "fuzz ${NAME}: ${status}; the input is in ${WORK}/findings")
endif()
