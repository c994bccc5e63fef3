# The files built for AVX2 or AVX-512 alone may define no symbol the linker could share with the
# rest of the program (a weak or unique one: an inline function or a template emitted there),
# or the program could keep that copy and run its instructions on a processor without them.
#   cmake -DOBJECTS=<objects of centroide_compute> -DNM=<nm> -P vector_objects_share_nothing.cmake
set(checked 0)
foreach(object IN LISTS OBJECTS)
  if(NOT object MATCHES "_avx[0-9]*\\.cpp\\.o(bj)?$")
    continue()
  endif()
  execute_process(COMMAND ${NM} --defined-only ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm could not read ${object}")
  endif()
  string(REGEX MATCHALL "[^\n]* [VWu] [^\n]*" shared "${symbols}")
  if(shared)
    message(FATAL_ERROR "${object} defines symbols the linker may share: ${shared}")
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no vector file among the objects")
endif()
message(STATUS "${checked} vector files share nothing")
