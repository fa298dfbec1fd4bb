# zolt_trans_plugin(<name>): the transcoder plug-in enc/trans/<name>.so from <name>.cpp, with
# its trees generated from <name>.trees (and the mapping data it names) at build time.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(zolt_trans_plugin name)
  set(src ${CMAKE_SOURCE_DIR}/enc/trans/${name})
  set(gen_dir ${CMAKE_BINARY_DIR}/enc/trans/${name})
  zolt_plugin(TARGET enc_trans_${name} FEATURE enc/trans/${name} SOURCES ${src}/${name}.cpp)
  if(EXISTS ${src}/${name}.trees)
    file(GLOB_RECURSE maps ${CMAKE_SOURCE_DIR}/enc/trans/data/*.txt)
    add_custom_command(OUTPUT ${gen_dir}/${name}_tables.h
      COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tool/transcode/gen_trans_tables.py ${name}
              ${src}/${name}.trees ${gen_dir}/${name}_tables.h
      DEPENDS ${CMAKE_SOURCE_DIR}/tool/transcode/gen_trans_tables.py ${src}/${name}.trees ${maps}
      COMMENT "Generating the trees of ${name}")
    add_custom_target(trans_tables_${name} DEPENDS ${gen_dir}/${name}_tables.h)
    add_dependencies(enc_trans_${name} trans_tables_${name})
    target_include_directories(enc_trans_${name} PRIVATE ${gen_dir})
  endif()
endfunction()
