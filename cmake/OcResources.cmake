# oc_add_resources(target manifest)
# Compiles the resources a library carries (string tables, RCDATA, bitmaps, icon
# groups, registration scripts) into it: the generator ocrc turns the manifest
# into a C++ table that registers itself under the library's module when the
# library is loaded (see platform/resource.h and platform/rc/ocrc.cpp).
include_guard(GLOBAL)

function(oc_add_resources target manifest)
  if(NOT TARGET ocrc)
    add_executable(ocrc ${PROJECT_SOURCE_DIR}/platform/rc/ocrc.cpp)
  endif()
  get_filename_component(abs ${manifest} ABSOLUTE)
  get_filename_component(stem ${manifest} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}_res.cpp)
  set(dep ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}_res.d)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ocrc ${abs} ${out} ${dep}
    DEPENDS ocrc ${abs}
    DEPFILE ${dep}
    COMMENT "Compiling resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
