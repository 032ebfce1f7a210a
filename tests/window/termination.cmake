# Tests that run the real program, on its fixed ports, in a private network
# namespace where those are free.
function(qv_add_program_test name timeout)
  qv_add_test(${name}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp ${CMAKE_CURRENT_SOURCE_DIR}/AppTestEnv.h
            ${CMAKE_CURRENT_SOURCE_DIR}/RealProgram.h ${PROJECT_SOURCE_DIR}/tests/service/PrivateNetwork.h
    LIBS app_core TIMEOUT ${timeout})
  target_compile_definitions(${name} PRIVATE QV_QUORVANE="$<TARGET_FILE:quorvane>")
  add_dependencies(${name} quorvane)
endfunction()

# Ended by the system's requests (SIGTERM, SIGINT, SIGHUP), idle, scanning or
# downloading.
qv_add_program_test(tst_termination 300)
# Page events during a feeder scan.
qv_add_program_test(tst_pageevents 180)
# Ctrl+C in the terminal of the README's run command, with no display.
qv_add_program_test(tst_runscript 180)
