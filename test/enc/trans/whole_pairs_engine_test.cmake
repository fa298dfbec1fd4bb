# The converter loads the transcoder and encoding plug-ins from ZOLT_LIBPATH.
foreach(p big5 chinese convreg emoji escape gb18030 gbk iso2022 japanese kanatab_a kanatab_b
          korean octetwise pictab_a pictab_b pictab_c pictab_d utf8_mac utf_16_32)
  add_dependencies(${ZOLT_TEST_TARGET} enc_trans_${p})
endforeach()
foreach(e big5 charsetreg cp949 euc_jp euc_kr gb18030 gb2312 gbk shift_jis windows_31j
          utf_16be utf_16le utf_32be utf_32le)
  if(TARGET enc_${e})
    add_dependencies(${ZOLT_TEST_TARGET} enc_${e})
  endif()
endforeach()
target_include_directories(${ZOLT_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/test/enc/trans)
target_link_libraries(${ZOLT_TEST_TARGET} PRIVATE icuuc)
set_tests_properties(enc/trans/whole_pairs_engine_test PROPERTIES LABELS "native;oracle")
