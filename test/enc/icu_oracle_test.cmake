# ICU is the independent source of Unicode properties for this test only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZT_TEST_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(${ZOLT_TEST_TARGET} PRIVATE PkgConfig::ZT_TEST_ICU)
