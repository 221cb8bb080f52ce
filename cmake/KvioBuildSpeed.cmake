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
