include(${CMAKE_SOURCE_DIR}/test/enc/trans/trans_plugin.cmake)
zt_trans_test_plugin(${ZOLT_TEST_TARGET} utf8_mac)
