# Runs a program and checks its exit code: cmake -DRUN=<runner> -DPROGRAM=<file> -DEXPECT=<code>
# -P expect-exit.cmake. On a display of its own: a program that wrongly shows its window keeps
# running until the time is up, which fails the check.
execute_process(COMMAND xvfb-run -a ${RUN} ${PROGRAM} RESULT_VARIABLE code TIMEOUT 240)
if(NOT code STREQUAL "${EXPECT}")
  message(FATAL_ERROR "${PROGRAM} ended with '${code}', expected ${EXPECT}")
endif()
message(STATUS "${PROGRAM} ended with ${code}")
