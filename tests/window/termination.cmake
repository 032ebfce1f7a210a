# The real program ended by the system's requests (SIGTERM, SIGINT, SIGHUP),
# idle, scanning or downloading, run in a private network namespace where its
# fixed ports are free.
qv_add_test(tst_termination
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_termination.cpp ${CMAKE_CURRENT_SOURCE_DIR}/AppTestEnv.h
          ${CMAKE_CURRENT_SOURCE_DIR}/RealProgram.h
          ${PROJECT_SOURCE_DIR}/tests/service/PrivateNetwork.h
  LIBS app_core TIMEOUT 300)
target_compile_definitions(tst_termination PRIVATE QV_QUORVANE="$<TARGET_FILE:quorvane>")
add_dependencies(tst_termination quorvane)

# Page events of the real program during a feeder scan, likewise.
qv_add_test(tst_pageevents
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_pageevents.cpp ${CMAKE_CURRENT_SOURCE_DIR}/AppTestEnv.h
          ${CMAKE_CURRENT_SOURCE_DIR}/RealProgram.h
          ${PROJECT_SOURCE_DIR}/tests/service/PrivateNetwork.h
  LIBS app_core TIMEOUT 180)
target_compile_definitions(tst_pageevents PRIVATE QV_QUORVANE="$<TARGET_FILE:quorvane>")
add_dependencies(tst_pageevents quorvane)
