# The RIPEMD-160 primitives are tested directly, so the test compiles them itself.
target_sources(${ZOLT_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/ext/digest/rmd160/rmd160.cpp)
target_include_directories(${ZOLT_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/ext/digest/rmd160)
