# The engine is tested on its own, so the test compiles its units.
target_sources(${ZOLT_TEST_TARGET} PRIVATE ${PAGESTORE_ENGINE_SOURCES})
target_include_directories(${ZOLT_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/ext/pagestore)
target_compile_definitions(${ZOLT_TEST_TARGET} PRIVATE
  PAGESTORE_MODEL="${CMAKE_CURRENT_SOURCE_DIR}/ext/pagestore/format_model.py")
