foreach(p big5 chinese convreg emoji escape gb18030 gbk iso2022 japanese kanatab_a kanatab_b
          korean octetwise pictab_a pictab_b pictab_c pictab_d utf8_mac utf_16_32)
  add_dependencies(${ZOLT_TEST_TARGET} enc_trans_${p})
endforeach()
target_link_libraries(${ZOLT_TEST_TARGET} PRIVATE ${CMAKE_DL_LIBS})
