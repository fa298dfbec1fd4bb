# Expected lengths of every multibyte encoding, written at build time from the encodings'
# published byte structures (and checked against Python's codecs by the generator).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_expect_dir ${CMAKE_BINARY_DIR}/test/enc/len_expect)
add_custom_command(OUTPUT ${_expect_dir}/EUC-JP.txt
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/test/enc/gen_len_expect.py ${_expect_dir}
  DEPENDS ${CMAKE_SOURCE_DIR}/test/enc/gen_len_expect.py
  COMMENT "Writing the expected lengths of the multibyte encodings")
add_custom_target(enc_len_expect DEPENDS ${_expect_dir}/EUC-JP.txt)
add_dependencies(${ZOLT_TEST_TARGET} enc_len_expect)
target_compile_definitions(${ZOLT_TEST_TARGET} PRIVATE ZT_LEN_EXPECT_DIR="${_expect_dir}")
