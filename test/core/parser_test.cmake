# The front end's symbols are hidden inside libzolt, so the parser test compiles them itself.
file(GLOB ZOLT_FRONTEND_SOURCES ${CMAKE_SOURCE_DIR}/core/frontend/lexer.cpp
     ${CMAKE_SOURCE_DIR}/core/frontend/parser.cpp ${CMAKE_SOURCE_DIR}/core/frontend/ast*.cpp)
target_sources(${ZOLT_TEST_TARGET} PRIVATE ${ZOLT_FRONTEND_SOURCES})
target_include_directories(${ZOLT_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/core)
