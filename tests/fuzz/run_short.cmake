# One short fuzzing run: FUZZER over a fresh scratch corpus (SCRATCH, written) and the seeds
# (SEEDS, only read) for RUNS inputs.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
execute_process(COMMAND ${FUZZER} -runs=${RUNS} -timeout=10 -artifact_prefix=${SCRATCH}/
                        ${SCRATCH} ${SEEDS}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); a crash input, if any, is in ${SCRATCH}")
endif()
