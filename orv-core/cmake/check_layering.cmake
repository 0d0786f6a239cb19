# Holds the sources and headers of one layer of orv-core to the layer table
# (layers.cmake): a project include ("folder/file.h") must name a folder of
# the same layer or of a layer below it. Unit tests may also include the
# shared test folder ("support/..."). Writes STAMP when every include is
# allowed; otherwise stops with one "layering:" line per wrong include.
#
#   cmake -DLAYER=<name> -DSRC=<orv-core/src> -DSTAMP=<file> -P check_layering.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

if(NOT DEFINED LAYER OR NOT DEFINED SRC OR NOT DEFINED STAMP)
  message(FATAL_ERROR "check_layering: LAYER, SRC and STAMP are required")
endif()

set(rank 0)
foreach(layer IN LISTS ORV_LAYERS)
  foreach(folder IN LISTS ORV_LAYER_${layer})
    set(rank_of_${folder} ${rank})
    set(layer_of_${folder} ${layer})
  endforeach()
  if(layer STREQUAL LAYER)
    set(own_rank ${rank})
  endif()
  math(EXPR rank "${rank} + 1")
endforeach()
if(NOT DEFINED own_rank)
  message(FATAL_ERROR "check_layering: ${LAYER} is not a layer")
endif()

# "folder" when it names its layer, else "folder (layer <name>)".
function(describe folder out)
  if(folder STREQUAL layer_of_${folder})
    set(${out} "${folder}" PARENT_SCOPE)
  else()
    set(${out} "${folder} (layer ${layer_of_${folder}})" PARENT_SCOPE)
  endif()
endfunction()

set(problems "")
foreach(folder IN LISTS ORV_LAYER_${LAYER})
  file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/${folder}/*.cpp ${SRC}/${folder}/*.h)
  list(SORT files)
  foreach(file IN LISTS files)
    file(STRINGS ${SRC}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
      string(REGEX REPLACE "/.*$" "" target "${header}")
      if(target STREQUAL "support" AND file MATCHES "_test\\.cpp$")
        continue()
      endif()
      if(NOT DEFINED rank_of_${target})
        list(APPEND problems "layering: src/${file} includes ${header}, and ${target} is in no layer")
      elseif(rank_of_${target} GREATER own_rank)
        describe(${target} above)
        describe(${folder} below)
        list(APPEND problems "layering: src/${file} includes ${header}, and ${above} is above ${below}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  # Plain messages keep each line whole (a fatal message is re-wrapped).
  foreach(problem IN LISTS problems)
    message("${problem}")
  endforeach()
  list(LENGTH problems count)
  message(FATAL_ERROR "layering: ${count} include(s) in the layer ${LAYER} point upwards or outside the layer table (orv-core/cmake/layers.cmake)")
endif()
file(TOUCH ${STAMP})
