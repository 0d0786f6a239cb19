# The layers of orv-core, lowest first. Each is a folder of src/ holding its
# modules (src/<layer>/<module>/), and each layer folder is an include root,
# so an include names the module and file only ("memory/sync.h"). A layer
# may use its own modules and those of the layers before it, never one
# after it; the modules of one layer include each other in no circle.
# The build (orv-core/CMakeLists.txt) makes one static library per layer,
# and the layer check holds every file to this order.
set(ORV_LAYERS shared base platform settings storage llm_access memory_core memory_services service
  mcp_connect mcp_pool mcp_serve intent api commands)

# ORV_LAYER_<layer>: the modules of each layer, read from the tree.
foreach(layer IN LISTS ORV_LAYERS)
  file(GLOB modules LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_LIST_DIR}/../src/${layer}
    ${CMAKE_CURRENT_LIST_DIR}/../src/${layer}/*)
  set(ORV_LAYER_${layer} "")
  foreach(module IN LISTS modules)
    if(IS_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/../src/${layer}/${module})
      list(APPEND ORV_LAYER_${layer} ${module})
    endif()
  endforeach()
endforeach()
