include(${CMAKE_SOURCE_DIR}/test/enc/trans/trans_plugin.cmake)
foreach(p convreg big5 chinese emoji escape gb18030 gbk iso2022 japanese kanatab_a kanatab_b
          korean octetwise pictab_a pictab_b pictab_c pictab_d utf8_mac utf_16_32)
  zt_trans_test_plugin(${ZOLT_TEST_TARGET} ${p})
endforeach()
# samples the code points; test/enc/trans/run_full_oracle.sh runs it over every scalar value
set_tests_properties(enc/trans/whole_pairs_test PROPERTIES LABELS "native;oracle")
target_link_libraries(${ZOLT_TEST_TARGET} PRIVATE icuuc)
