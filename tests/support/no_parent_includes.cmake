# Fails when a source file under SOURCE_DIR includes a path that climbs with "..": such an
# include reaches a folder's headers without linking its library, around the folder rule.
#   cmake -DSOURCE_DIR=<dir> -P no_parent_includes.cmake
file(GLOB_RECURSE sources "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.inc")
set(found 0)
foreach(source IN LISTS sources)
  file(STRINGS "${source}" climbing REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\.[/\\\\]")
  foreach(line IN LISTS climbing)
    message(SEND_ERROR "${source}: ${line}")
    set(found 1)
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes that climb out of their folder (include \"folder/file.h\" instead)")
endif()
