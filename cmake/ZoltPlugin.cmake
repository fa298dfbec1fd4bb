# zolt_plugin(TARGET <name> FEATURE <feature path without .so> SOURCES <files...>
#             [LIBS <libraries...>] [OPTIONS <compile options...>]
#             [INCLUDES <dirs...>] [DEFINITIONS <defs...>])
#
# Builds a loadable plug-in at ${ZOLT_PLUGIN_DIR}/<feature>.so (no "lib" prefix), linked to
# libzolt and LIBS, so that `require "<feature>"` finds it. FEATURE "digest/md5" gives
# build/lib/digest/md5.so. The top CMakeLists.txt adds every ext/**/CMakeLists.txt and
# enc/**/CMakeLists.txt itself: a plug-in's list file never calls add_subdirectory.
function(zolt_plugin)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TARGET;FEATURE"
                        "SOURCES;LIBS;OPTIONS;INCLUDES;DEFINITIONS")
  if(NOT ARG_TARGET OR NOT ARG_FEATURE OR NOT ARG_SOURCES)
    message(FATAL_ERROR "zolt_plugin: TARGET, FEATURE and SOURCES are required")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zolt_plugin(${ARG_TARGET}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()

  get_filename_component(feature_dir ${ARG_FEATURE} DIRECTORY)
  get_filename_component(feature_name ${ARG_FEATURE} NAME)

  add_library(${ARG_TARGET} MODULE ${ARG_SOURCES})
  set_target_properties(${ARG_TARGET} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME ${feature_name}
    LIBRARY_OUTPUT_DIRECTORY ${ZOLT_PLUGIN_DIR}/${feature_dir})
  target_link_libraries(${ARG_TARGET} PRIVATE libzolt ${ARG_LIBS})
  target_link_options(${ARG_TARGET} PRIVATE ${ZOLT_NO_UNDEFINED})
  if(ARG_OPTIONS)
    target_compile_options(${ARG_TARGET} PRIVATE ${ARG_OPTIONS})
  endif()
  if(ARG_INCLUDES)
    target_include_directories(${ARG_TARGET} PRIVATE ${ARG_INCLUDES})
  endif()
  if(ARG_DEFINITIONS)
    target_compile_definitions(${ARG_TARGET} PRIVATE ${ARG_DEFINITIONS})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZOLT_PLUGINS ${ARG_TARGET})
endfunction()
