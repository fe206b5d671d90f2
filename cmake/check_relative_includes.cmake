# No source climbs out of its folder with an include ("../x.h", "a/../x.h"):
# such a path is found next to the source, whatever include roots its layer
# has, and so would reach a header of a layer it must not see.
#   cmake -DTOP=dir -DFOLDERS=src,include,... -P check_relative_includes.cmake
string(REPLACE "," ";" folders "${FOLDERS}")
set(climbing 0)
set(count 0)
foreach(folder IN LISTS folders)
  set(root "${TOP}/${folder}")
  if(NOT IS_DIRECTORY "${root}")
    message(FATAL_ERROR "${root} is no directory")
  endif()
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
       "${root}/*.h" "${root}/*.hpp" "${root}/*.c" "${root}/*.cc" "${root}/*.cpp")
  foreach(source IN LISTS sources)
    math(EXPR count "${count} + 1")
    file(STRINGS "${source}" lines
         REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]([^\">]*/)?\\.\\./")
    foreach(line IN LISTS lines)
      math(EXPR climbing "${climbing} + 1")
      message("${source}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no source found in ${FOLDERS} of ${TOP}")
endif()
if(climbing GREATER 0)
  message(FATAL_ERROR "${climbing} includes climb out of their folder (above)")
endif()
message(STATUS "${count} sources, no include climbs out of its folder")
