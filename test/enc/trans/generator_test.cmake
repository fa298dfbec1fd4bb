include(${CMAKE_SOURCE_DIR}/test/enc/trans/trans_plugin.cmake)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_gen ${CMAKE_BINARY_DIR}/test/enc/trans/tiny_tables.h)
add_custom_command(OUTPUT ${_gen}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tool/transcode/gen_trans_tables.py tiny
          ${CMAKE_SOURCE_DIR}/test/enc/trans/fixture/tiny.trees ${_gen}
  DEPENDS ${CMAKE_SOURCE_DIR}/tool/transcode/gen_trans_tables.py
          ${CMAKE_SOURCE_DIR}/test/enc/trans/fixture/tiny.trees
          ${CMAKE_SOURCE_DIR}/test/enc/trans/fixture/tiny.map)
add_custom_target(trans_tables_tiny DEPENDS ${_gen})
add_dependencies(${ZOLT_TEST_TARGET} trans_tables_tiny)
target_include_directories(${ZOLT_TEST_TARGET} PRIVATE ${CMAKE_BINARY_DIR}/test/enc/trans
                           ${CMAKE_SOURCE_DIR}/test/enc/trans)
target_compile_definitions(${ZOLT_TEST_TARGET} PRIVATE
  ZT_TRANS_GENERATOR="${CMAKE_SOURCE_DIR}/tool/transcode/gen_trans_tables.py")
