# Fails the build when PROGRAM, linked with the static C++ runtime, would
# also load the shared one at start (see link_policy.cmake): named in its
# own NEEDED list, or needed by any library of the closure the loader maps
# before main, as a shared C++ library needs it. The closure is the
# loader's own answer (ldd), so its search paths and those of every library
# apply. Run with cmake -P.
find_program(READELF readelf)
find_program(LDD ldd)
if(NOT READELF OR NOT LDD)
  return()
endif()

function(needed_of file out)
  execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf -d ${file} failed")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]*\\]" lines "${dynamic}")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\\[([^]]*)\\]" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

needed_of(${PROGRAM} own)
list(FILTER own INCLUDE REGEX "^(libstdc\\+\\+|libgcc_s)")
if(own)
  list(JOIN own ", " own)
  message(FATAL_ERROR "${PROGRAM} carries the C++ runtime but also needs ${own}: a shared C++ library "
                      "is linked; compile it into the program instead")
endif()

execute_process(COMMAND ${LDD} ${PROGRAM} OUTPUT_VARIABLE closure ERROR_VARIABLE why RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  if(closure MATCHES "not a dynamic executable" OR why MATCHES "not a dynamic executable")
    return()
  endif()
  message(FATAL_ERROR "ldd ${PROGRAM} failed: ${why}")
endif()
if(NOT closure MATCHES "libstdc\\+\\+")
  return()
endif()
# Name the libraries that bring it in.
string(REGEX MATCHALL "=> /[^ \n]+" paths "${closure}")
set(culprits)
foreach(entry IN LISTS paths)
  string(REGEX REPLACE "^=> " "" library "${entry}")
  needed_of(${library} needs)
  list(FILTER needs INCLUDE REGEX "^libstdc\\+\\+")
  if(needs)
    list(APPEND culprits ${library})
  endif()
endforeach()
list(JOIN culprits ", " culprits)
message(FATAL_ERROR "${PROGRAM} carries the C++ runtime but loads the shared one too at start: "
                    "libstdc++ is needed by ${culprits}; compile such a library into the program instead")
