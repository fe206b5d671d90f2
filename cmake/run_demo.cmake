# The main job on the default simulated machine, in a fresh directory: the
# sample definition and value files, ROM images made by txpsim, then NOVRAM and
# flash written to every adapter, the machine shown afterwards, and a few lines
# saying what was done and where to look.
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

# Paths as seen from the top of the clone, where ./dev runs.
get_filename_component(top ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(RELATIVE_PATH demo_dir ${top} ${DEMO_DIR})
file(RELATIVE_PATH txpsim ${top} ${TXPSIM})
message("
demo: done. Both adapters of the default simulated machine hold the sample NOVRAM
      (their serial numbers kept) and a new BIOS, versions 1.05 and 2.05.
demo: look in ${demo_dir}/: the sample files, the BIOS images nx45rom.bin and
      nx46rom.bin, and the machine in txpsim/ (${txpsim} show ${demo_dir}/txpsim).
demo: go on by hand with \"One scenario by hand\" in docs/developing.md, or man ./man/txpflash.1")
