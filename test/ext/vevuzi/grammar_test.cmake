# The grammar test links the plug-in's sources and a reference parser that bison makes from the
# same grammar, each rule logging its number.
set(_ref ${CMAKE_CURRENT_BINARY_DIR}/ext/vevuzi/ref)
file(MAKE_DIRECTORY ${_ref})
add_custom_command(
  OUTPUT ${_ref}/ref_parser.c
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/test/ext/vevuzi/ref_grammar.py
          ${CMAKE_SOURCE_DIR}/ext/vevuzi/vevuzi.y ${_ref}/ref_parser.y
  COMMAND ${BISON_EXECUTABLE} -Wno-counterexamples -Wno-other -o ${_ref}/ref_parser.c ${_ref}/ref_parser.y
  DEPENDS ${CMAKE_SOURCE_DIR}/ext/vevuzi/vevuzi.y ${CMAKE_SOURCE_DIR}/test/ext/vevuzi/ref_grammar.py
  COMMENT "Generating the reference parser")
set_source_files_properties(${_ref}/ref_parser.c PROPERTIES COMPILE_OPTIONS "-w")
target_sources(${ZOLT_TEST_TARGET} PRIVATE ${_ref}/ref_parser.c
               ${CMAKE_SOURCE_DIR}/ext/vevuzi/vevuzi.cpp)
target_link_libraries(${ZOLT_TEST_TARGET} PRIVATE vevuzi_impl)

# The same tests with a collection at every allocation (the random streams and the scanned
# scripts are too slow there).
add_test(NAME ext/vevuzi/grammar_test:gcstress
         COMMAND ${ZOLT_TEST_TARGET} --gtest_filter=-*RandomStreams:*ScannedScripts)
set_tests_properties(ext/vevuzi/grammar_test:gcstress PROPERTIES
  LABELS "native;gcstress" TIMEOUT ${ZOLT_TEST_TIMEOUT}
  ENVIRONMENT "${ZOLT_TEST_ENV};ZOLT_GC_STRESS=1" WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
