# What keeps a build from nothing short: moc without the standard library, and
# no moc that waits for other targets.

# moc follows every #include it can find. Handed the compiler's own include
# folders, as AUTOMOC does, it reads the standard library again for each header
# and the moc pass, which runs before any unit of its target compiles, takes
# minutes; without them it reads Qt's headers and ours and writes the same
# output. The moc of each target runs through this wrapper.
set(kvio_moc_skipped "")
foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
  string(APPEND kvio_moc_skipped "-I${dir}\n")
endforeach()
set(KVIO_MOC ${CMAKE_BINARY_DIR}/kvio-moc)
file(GENERATE OUTPUT ${KVIO_MOC}
  CONTENT "#!/bin/sh
# Written by CMake (cmake/KvioBuildSpeed.cmake): moc without the compiler's own include folders.
skipped='
${kvio_moc_skipped}'
for arg do
  shift
  case \"$skipped\" in *\"
$arg
\"*) continue ;; esac
  set -- \"$@\" \"$arg\"
done
exec '$<TARGET_FILE:Qt6::moc>' \"$@\"
"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A target's moc waits for nothing but its own sources: none of ours includes
# a header another target generates. Left on, each test's moc, and so its
# compile, would wait until the app library and the test support had linked.
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

# kvio_fast_moc(<target>...): the target's moc goes through the wrapper.
function(kvio_fast_moc)
  set_target_properties(${ARGN} PROPERTIES AUTOMOC_EXECUTABLE ${KVIO_MOC})
endfunction()

# kvio_unity_build(<target>): the target's own sources compile in groups, each
# group one unit that includes its sources in turn, so the Qt, QCoro and
# standard headers they share are parsed once a group and the templates they
# instantiate alike are compiled once a group. A group includes its sources by
# a path relative to itself, so another checkout's build folder at the same
# depth makes the same units and ccache still hits. KVIO_UNITY_BATCH sets the
# group's size; 1 compiles every source on its own (for example while one file
# is being changed over and over). The sources after ALONE compile on their own:
# their file-local names clash with a neighbour's.
set(KVIO_UNITY_BATCH 8 CACHE STRING "Sources of the app library compiled as one unit (1: each on its own)")
function(kvio_unity_build target)
  cmake_parse_arguments(PARSE_ARGV 1 unity "" "" "ALONE")
  if(KVIO_UNITY_BATCH LESS_EQUAL 1)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(own "")
  foreach(source ${sources})
    file(RELATIVE_PATH in_folder ${source_dir} ${source})
    if(source MATCHES "\\.cpp$" AND NOT source MATCHES "^${CMAKE_BINARY_DIR}/" AND NOT in_folder IN_LIST unity_ALONE)
      list(APPEND own ${source})
    endif()
  endforeach()
  # Sorted by path, a group holds neighbours in the tree, which share most headers.
  list(SORT own)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  set(groups "")
  set(position 0)
  foreach(source ${own})
    math(EXPR index "${position} / ${KVIO_UNITY_BATCH}")
    file(RELATIVE_PATH relative ${dir} ${source})
    string(APPEND content_${index} "#include \"${relative}\"\n")
    list(APPEND groups ${index})
    math(EXPR position "${position} + 1")
  endforeach()
  list(REMOVE_DUPLICATES groups)
  set(units "")
  foreach(index ${groups})
    file(CONFIGURE OUTPUT ${dir}/unit_${index}.cpp CONTENT "${content_${index}}")
    list(APPEND units ${dir}/unit_${index}.cpp)
  endforeach()
  # Units of an earlier grouping are no longer the target's.
  file(GLOB earlier ${dir}/unit_*.cpp)
  foreach(unit ${earlier})
    if(NOT unit IN_LIST units)
      file(REMOVE ${unit})
    endif()
  endforeach()
  set_source_files_properties(${own} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${units})
endfunction()
