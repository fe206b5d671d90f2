# The main job on the default simulated machine, in a fresh directory: the
# sample definition and value files, ROM images made by txpsim, then NOVRAM and
# flash written to every adapter, and the machine shown afterwards.
file(REMOVE_RECURSE ${DEMO_DIR})
file(MAKE_DIRECTORY ${DEMO_DIR})
file(GLOB SAMPLES ${EXAMPLES_DIR}/*)
file(COPY ${SAMPLES} DESTINATION ${DEMO_DIR})

function(demo_step)
  string(JOIN " " shown ${ARGN})
  message(STATUS "demo: ${shown}")
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${DEMO_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "demo: '${shown}' ended with exit status ${result}")
  endif()
endfunction()

demo_step(${TXPSIM} mkrom --generation 1 --version 1.05 nx45rom.bin)
demo_step(${TXPSIM} mkrom --generation 2 --version 2.05 nx46rom.bin)
demo_step(${TXPFLASH} /L /F)
demo_step(${TXPSIM} show)
