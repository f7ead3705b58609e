# Records the report transcripts that tests/cli replays: updates of the sample
# image against simulated chargers, one per behaviour. Run it only when the
# bytes the update sends change on purpose, and commit the new transcripts
# with that change:
#   cmake --build --preset dev --target record-transcripts
# (cmake -DCLI=voltrim-cli -DSOURCE=the source folder -P this file)
set(image ${SOURCE}/packaging/samples/R7-sample-1.0.20.prg)
set(out ${SOURCE}/tests/cli/transcripts)
string(RANDOM LENGTH 8 suffix)
set(state ${CMAKE_CURRENT_BINARY_DIR}/record-transcripts-${suffix})
# name, and the kind of simulated charger
set(records "success\;ok" "erase-refused\;erase-fails" "incompatible\;other-model" "not-in-boot\;not-in-boot")
foreach(record IN LISTS records)
    list(GET record 0 name)
    list(GET record 1 kind)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_STATE_HOME=${state}
                            ${CLI} update ${image} --simulated-charger ${kind} --record ${out}/${name}.transcript
                    OUTPUT_QUIET RESULT_VARIABLE code TIMEOUT 120)
    message(STATUS "record-transcripts: ${name} (${kind}): exit ${code}")
endforeach()
file(REMOVE_RECURSE ${state})
