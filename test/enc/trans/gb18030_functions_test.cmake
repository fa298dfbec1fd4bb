target_include_directories(${ZOLT_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/enc/trans/gb18030
                           ${CMAKE_SOURCE_DIR}/test/enc/trans)
