target_compile_definitions(${ZOLT_TEST_TARGET} PRIVATE
  ZT_REGISTRY_EXPECTED="${CMAKE_SOURCE_DIR}/test/enc/registry_expected.txt")

# The committed single-byte plug-ins are what their generator writes today.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME enc/sbcs_tables_current
         COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tool/gen_sbcs_tables.py --check)
set_tests_properties(enc/sbcs_tables_current PROPERTIES LABELS "oracle" TIMEOUT 120
                     WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
