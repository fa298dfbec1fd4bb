# zt_trans_test_plugin(<test target> <plug-in>): compiles enc/trans/<plug-in>/*.cpp into the
# test, with the plug-in's trees generated into the build tree. The registry call is renamed so
# that the test receives the records and declarations itself.
include_guard(GLOBAL)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(zt_trans_test_plugin target name)
  set(src ${CMAKE_SOURCE_DIR}/enc/trans/${name})
  set(gen ${CMAKE_BINARY_DIR}/enc/trans/${name}/${name}_tables.h)
  if(EXISTS ${src}/${name}.trees AND NOT TARGET trans_tables_${name})
    file(GLOB_RECURSE maps ${CMAKE_SOURCE_DIR}/enc/trans/data/*.txt)
    add_custom_command(OUTPUT ${gen}
      COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tool/transcode/gen_trans_tables.py ${name}
              ${src}/${name}.trees ${gen}
      DEPENDS ${CMAKE_SOURCE_DIR}/tool/transcode/gen_trans_tables.py ${src}/${name}.trees ${maps}
      COMMENT "Generating the trees of ${name}")
    add_custom_target(trans_tables_${name} DEPENDS ${gen})
  endif()
  file(GLOB sources ${src}/*.cpp)
  target_sources(${target} PRIVATE ${sources})
  if(EXISTS ${src}/${name}.trees)
    add_dependencies(${target} trans_tables_${name})
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/enc/trans/${name}
                             ${CMAKE_SOURCE_DIR}/test/enc/trans)
  target_compile_definitions(${target} PRIVATE zt_register_transcoder=test_register_transcoder
                             zt_declare_transcoder=test_declare_transcoder)
endfunction()
