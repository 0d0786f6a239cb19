# How the programs are linked. Every command and every hook call pays the
# dynamic loader before main: each shared library costs its mapping, its
# symbol lookups and the relocation of its data, and the C++ runtime and
# OpenSSL alone cost several times a trivial program's whole start. So the
# programs carry the C++ runtime and the small libraries inside them and
# load only the C library.
#
#   orv_link_policy(<executable>)   applies the policy to one program
#   orv_check_static_runtime(<executable>)
#                                   only its check that no shared C++
#                                   runtime is loaded (below)
#   orv_fmt_headers                 the fmt headers without fmt's shared
#                                   library; fmt's compiled part is ours
#                                   (orv-core/src/base/util/fmt_impl.cpp), since
#                                   Debian ships no libfmt.a
#
# Sanitized builds keep the shared runtime: ASan and UBSan bring their own
# shared runtimes, which a static libstdc++ fights.
#
# The programs are not position-independent unless ORV_PIE is on: a PIE's
# loader rewrites every pointer in the program's tables at start (OpenSSL's
# alone fill about a hundred pages), each page a copy-on-write fault. That
# is about 0.2 ms, a fifth of a trivial program's whole start, on every run.
# Off, the program's own code is not address-randomised; the C library, the
# heap and the stack still are.
option(ORV_PIE "Link the programs position-independent (address-randomised; slower start)" OFF)

add_library(orv_fmt_headers INTERFACE)
target_include_directories(orv_fmt_headers SYSTEM INTERFACE
  $<TARGET_PROPERTY:fmt::fmt,INTERFACE_INCLUDE_DIRECTORIES>)

# The libraries taken from their static archives where Debian ships one, in
# link order (an archive's own needs come after it). A library the program
# does not reference adds nothing. libcurl is not linked at all: its archive
# needs the static forms of a dozen more libraries (TLS, HTTP/2, IDN, LDAP,
# ...), not all of which Debian ships, and shared it costs every start its
# whole closure; the HTTP client opens it on first use (net/curl_loader.h).
set(ORV_STATIC_ARCHIVES sqlite3 yaml-cpp re2 utf8proc crypto z)

function(orv_link_policy target)
  if(ORV_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(archives)
  foreach(name IN LISTS ORV_STATIC_ARCHIVES)
    string(MAKE_C_IDENTIFIER "ORV_STATIC_LIB_${name}" var)
    find_library(${var} NAMES lib${name}.a)
    if(${var})
      list(APPEND archives ${${var}})
    else()
      message(STATUS "orv: no lib${name}.a; ${target} loads lib${name} as a shared library")
    endif()
  endforeach()
  # The archives stand right after the target's own libraries on the link
  # line, so they resolve every reference before the linker reaches the
  # shared copies that the imported targets name; --as-needed then leaves
  # those out of the program. --exclude-libs keeps the archives' symbols out
  # of the program's dynamic symbol table: a shared library loaded later
  # (libcurl brings its own libcrypto) binds to its own copies, never to
  # ours.
  target_link_libraries(${target} PRIVATE ${archives} ${CMAKE_DL_LIBS} Threads::Threads m)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc LINKER:--as-needed
    LINKER:--exclude-libs,ALL)
  if(NOT ORV_PIE)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  orv_check_static_runtime(${target})
endfunction()

# A shared C++ library (Debian's date and cpp-httplib libraries are such)
# would bring the shared C++ runtime in beside the program's own copy: two
# runtimes in one process, and the loader's cost of both. Such a library
# must be compiled in instead; the link says so when the program or any
# library it loads at start needs the shared runtime.
function(orv_check_static_runtime target)
  add_custom_command(TARGET ${target} POST_BUILD VERBATIM
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_static_runtime.cmake)
endfunction()
