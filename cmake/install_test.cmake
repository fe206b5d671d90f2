# Installs the build into a temporary DESTDIR under /usr, as the package does,
# and runs the installed programs on the installed examples: a machine, the two
# BIOS images, NOVRAM and flash of every adapter, the machine shown, and the
# run log reported.
set(root ${WORK_DIR}/root)
set(station ${WORK_DIR}/station)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${station})

function(step)
  cmake_parse_arguments(STEP "" "EXPECT" "" ${ARGN})
  string(JOIN " " shown ${STEP_UNPARSED_ARGUMENTS})
  execute_process(COMMAND ${STEP_UNPARSED_ARGUMENTS} WORKING_DIRECTORY ${station}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "'${shown}' ended with ${result}:\n${out}${err}")
  endif()
  if(STEP_EXPECT AND NOT out MATCHES "${STEP_EXPECT}")
    message(FATAL_ERROR "'${shown}' did not print ${STEP_EXPECT}:\n${out}")
  endif()
endfunction()

step(${CMAKE_COMMAND} -E env DESTDIR=${root} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr)

set(bin ${root}/usr/bin)
set(doc ${root}/usr/share/doc/txpflash)
foreach(file ${bin}/txpflash ${bin}/txpsim ${bin}/txpflash-report
        ${root}/usr/share/man/man1/txpflash.1.gz ${root}/usr/share/man/man1/txpsim.1.gz
        ${root}/usr/share/man/man1/txpflash-report.1.gz
        ${root}/usr/share/man/man5/txpsim-machine.5.gz
        ${doc}/copyright ${doc}/changelog.gz ${doc}/README.md ${doc}/linux-hardware.md)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

file(GLOB examples ${doc}/examples/*)
list(LENGTH examples count)
if(count EQUAL 0)
  message(FATAL_ERROR "no examples in ${doc}/examples")
endif()
file(COPY ${examples} DESTINATION ${station})

step(${bin}/txpsim init)
step(${bin}/txpsim mkrom --generation 1 --version 1.05 nx45rom.bin)
step(${bin}/txpsim mkrom --generation 2 --version 2.05 nx46rom.bin)
step(${CMAKE_COMMAND} -E env TXP_LOG=run.log ${bin}/txpflash /L /F
     EXPECT "Flash at I/O Address 0400 Verified Successfully")
step(${bin}/txpsim show EXPECT "adapter0.flash: version 1.05.*adapter1.flash: version 2.05")
file(STRINGS ${station}/run.log lines)
list(LENGTH lines count)
# A begin and an end line for each of the two adapters.
if(NOT count EQUAL 4)
  message(FATAL_ERROR "run.log holds ${count} lines, not 4")
endif()
# The report pairs them: two boards, both done at the first pass, in two operations.
step(${bin}/txpflash-report run.log EXPECT "[0-9-]+ +2 +2 +0 +100.0% +2 +0\n")
file(REMOVE_RECURSE ${WORK_DIR})
