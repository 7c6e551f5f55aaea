# Each library sees only its own folder and the folders below it: its include
# path is a directory of links to exactly those folders, so an include of a
# higher layer fails to compile instead of creeping in.
function(strevan_include_stage target)
  set(stage ${CMAKE_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${stage})
  foreach(folder IN LISTS ARGN)
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${stage}/${folder} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${stage})
  else()
    target_include_directories(${target} PUBLIC ${stage})
  endif()
endfunction()
