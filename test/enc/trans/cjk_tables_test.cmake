include(${CMAKE_SOURCE_DIR}/test/enc/trans/trans_plugin.cmake)
foreach(p chinese korean gbk)
  zt_trans_test_plugin(${ZOLT_TEST_TARGET} ${p})
endforeach()
