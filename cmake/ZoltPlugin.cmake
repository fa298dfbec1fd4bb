# zolt_plugin(TARGET <name> FEATURE <feature path without .so> SOURCES <files...>
#             [LIBS <libraries...>] [OPTIONS <compile options...>]
#             [INCLUDES <dirs...>] [DEFINITIONS <defs...>])
#
# Builds a loadable plug-in at ${ZOLT_PLUGIN_DIR}/<feature>.so (no "lib" prefix), linked to
# libzolt and LIBS, so that `require "<feature>"` finds it. FEATURE "digest/md5" gives
# build/lib/digest/md5.so. The top CMakeLists.txt adds every ext/**/CMakeLists.txt and
# enc/**/CMakeLists.txt itself: a plug-in's list file never calls add_subdirectory.
#
# A plug-in defined under ext/ or enc/ is a deliverable: it joins the `deliverables` target
# and installs to ${ZOLT_INSTALL_PLUGINDIR}/<feature>.so with a RUNPATH that finds the
# installed libzolt. Plug-ins that tests define (fixtures) are neither.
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

  file(RELATIVE_PATH top ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(top MATCHES "^(ext|enc)(/|$)")
    set(dest ${ZOLT_INSTALL_PLUGINDIR})
    if(feature_dir)
      string(APPEND dest /${feature_dir})
    endif()
    # From <prefix>/<dest> back to <prefix>/lib, where libzolt is installed.
    file(RELATIVE_PATH to_lib /${dest} /${ZOLT_INSTALL_LIBDIR})
    set_target_properties(${ARG_TARGET} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_lib}")
    install(TARGETS ${ARG_TARGET} LIBRARY DESTINATION ${dest})
    set_property(GLOBAL APPEND PROPERTY ZOLT_DELIVERABLE_PLUGINS ${ARG_TARGET})
    set_property(GLOBAL APPEND PROPERTY ZOLT_DELIVERABLE_FEATURES ${ARG_FEATURE})
  endif()
endfunction()
