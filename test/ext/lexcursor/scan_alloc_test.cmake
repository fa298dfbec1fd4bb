# The scanner is compiled into the test, which starts it itself (no plug-in load).
target_sources(${ZOLT_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/ext/lexcursor/lexcursor.cpp)
