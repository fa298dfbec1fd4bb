include(${CMAKE_SOURCE_DIR}/test/enc/trans/trans_plugin.cmake)
foreach(p emoji pictab_b pictab_c pictab_d kanatab_b)
  zt_trans_test_plugin(${ZOLT_TEST_TARGET} ${p})
endforeach()
