# Fails the build when PROGRAM, linked with the static C++ runtime, also
# needs the shared one (see link_policy.cmake). Run with cmake -P.
find_program(READELF readelf)
if(NOT READELF)
  return()
endif()
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "\\[(libstdc\\+\\+|libgcc_s)[^]]*\\]" shared "${dynamic}")
if(shared)
  message(FATAL_ERROR "${PROGRAM} carries the C++ runtime but also needs ${shared}: a shared C++ library "
                      "is linked; compile it into the program instead")
endif()
