# The decimal engine is tested below the class layer, so the test compiles its units.
target_sources(${ZOLT_TEST_TARGET} PRIVATE ${ARBNUM_ENGINE_SOURCES})
target_include_directories(${ZOLT_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/ext/arbnum)
target_link_libraries(${ZOLT_TEST_TARGET} PRIVATE PkgConfig::GMP m)
target_compile_definitions(${ZOLT_TEST_TARGET} PRIVATE
  ARBNUM_ORACLE="${CMAKE_CURRENT_SOURCE_DIR}/ext/arbnum/engine_oracle.py")
