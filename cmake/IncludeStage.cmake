# Each library sees only its own folder and the folders below it: its include
# path is a directory of links to exactly those folders, so an include of a
# higher layer fails to compile instead of creeping in. A folder may be a
# subfolder ("platform/net"): then only that part of its parent is visible.
function(strevan_include_stage target)
  set(stage ${CMAKE_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${stage})
  foreach(folder IN LISTS ARGN)
    # A stage made before the parent was split holds a link to the whole
    # parent; drop that link so nothing is written into the source tree.
    string(REGEX MATCH "^[^/]+" top ${folder})
    if(NOT top STREQUAL folder AND IS_SYMLINK ${stage}/${top})
      file(REMOVE ${stage}/${top})
    endif()
    get_filename_component(parent ${stage}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${stage}/${folder} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${stage})
  else()
    target_include_directories(${target} PUBLIC ${stage})
  endif()
endfunction()
