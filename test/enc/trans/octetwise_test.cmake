include(${CMAKE_SOURCE_DIR}/test/enc/trans/trans_plugin.cmake)
zt_trans_test_plugin(${ZOLT_TEST_TARGET} octetwise)
# The committed mapping data is what its sources and patches give today.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME enc/trans/data_current
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tool/transcode/gen_trans_data.py --check)
set_tests_properties(enc/trans/data_current PROPERTIES LABELS "oracle" TIMEOUT 120
                     WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
