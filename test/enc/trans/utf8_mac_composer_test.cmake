find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_gen ${CMAKE_BINARY_DIR}/test/enc/trans/utf8_mac_compose_tables.h)
add_custom_command(OUTPUT ${_gen}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tool/transcode/gen_trans_tables.py utf8_mac_compose
          ${CMAKE_SOURCE_DIR}/test/enc/trans/fixture/utf8_mac_compose.trees ${_gen}
  DEPENDS ${CMAKE_SOURCE_DIR}/tool/transcode/gen_trans_tables.py
          ${CMAKE_SOURCE_DIR}/test/enc/trans/fixture/utf8_mac_compose.trees)
add_custom_target(trans_tables_utf8_mac_compose DEPENDS ${_gen})
add_dependencies(${ZOLT_TEST_TARGET} trans_tables_utf8_mac_compose)
target_include_directories(${ZOLT_TEST_TARGET} PRIVATE ${CMAKE_BINARY_DIR}/test/enc/trans
                           ${CMAKE_SOURCE_DIR}/test/enc/trans ${CMAKE_SOURCE_DIR}/enc/trans/utf8_mac)
