# The calendar conversions are pure functions: the sweep compiles them directly, with the
# plug-in's floating-point settings.
target_sources(${ZOLT_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/ext/date/civil.cpp)
target_include_directories(${ZOLT_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/ext/date)
target_compile_options(${ZOLT_TEST_TARGET} PRIVATE -ffp-contract=off -fno-fast-math)
