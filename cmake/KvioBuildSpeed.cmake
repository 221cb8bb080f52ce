# What keeps a build from nothing short: moc that reads only our headers, no moc
# that waits for other targets, and the app library compiled in groups.

# moc follows every #include it can find. Handed every include folder, as
# AUTOMOC does, it reads Qt's headers (and the standard library) again for each
# of our headers: the moc pass, which runs before any unit of its target
# compiles, took 90 s of processor time for the app library alone, against 6 s
# reading our own headers only. Its output is the same, but for the includes a
# Qt header asks moc to add for its own class (Q_MOC_INCLUDE), which our
# classes do not need; a class that did would fail to compile, not misbehave.
# The moc of each target runs through this wrapper, which passes on only the
# include folders inside the source and build trees.
set(KVIO_MOC ${CMAKE_BINARY_DIR}/kvio-moc)
file(GENERATE OUTPUT ${KVIO_MOC}
  CONTENT "#!/bin/sh
# Written by CMake (cmake/KvioBuildSpeed.cmake): moc reading our own headers only.
for arg do
  shift
  case \"$arg\" in
    '-I${CMAKE_SOURCE_DIR}'|'-I${CMAKE_SOURCE_DIR}/'*|'-I${CMAKE_BINARY_DIR}'|'-I${CMAKE_BINARY_DIR}/'*) ;;
    -I*) continue ;;
  esac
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
    list(APPEND sources_${index} ${source})
    list(APPEND groups ${index})
    math(EXPR position "${position} + 1")
  endforeach()
  list(REMOVE_DUPLICATES groups)
  # Ninja starts a target's units in the order they are listed. Listed heaviest
  # first, the light ones fill the cores at the end instead of one heavy group
  # compiling alone. A group's weight is its size plus a share for each
  # coroutine step, whose code generation dominates where there are many.
  set(weighed "")
  foreach(index ${groups})
    set(weight 0)
    foreach(source ${sources_${index}})
      file(SIZE ${source} bytes)
      file(STRINGS ${source} steps REGEX "co_await|co_return")
      list(LENGTH steps count)
      math(EXPR weight "${weight} + ${bytes} + 1000 * ${count}")
    endforeach()
    string(LENGTH "${weight}" digits)
    math(EXPR missing "12 - ${digits}")
    string(REPEAT "0" ${missing} padding)
    list(APPEND weighed "${padding}${weight}:${index}")
  endforeach()
  list(SORT weighed ORDER DESCENDING)
  set(units "")
  foreach(entry ${weighed})
    string(REGEX REPLACE "^[0-9]+:" "" index "${entry}")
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
