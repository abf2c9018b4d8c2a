# Helpers that turn a source folder into a static library module.

# Our own targets build without a warning: with the supported compiler (Debian 12's g++), a
# warning fails the build, so one cannot creep in unseen. Other compilers (clang for `make fuzz`)
# warn about other things and only warn.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_tarnwick_werror_default ON)
else()
  set(_tarnwick_werror_default OFF)
endif()
option(TARNWICK_WERROR "Treat warnings in our own targets as errors" ${_tarnwick_werror_default})

function(tarnwick_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TARNWICK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # A unity build (CMAKE_UNITY_BUILD) compiles each source as an include of a bigger one, where
  # g++ takes a class of the file that uses a file-local type for one a header would share.
  if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  # g++ 12 reports impossible memcpy sizes inside libstdc++'s own string concatenation at -O2
  # (a known false positive of that release); they say nothing about our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-stringop-overflow
                                               -Wno-stringop-overread -Wno-array-bounds)
  endif()
endfunction()

# The standard-library headers nearly every file includes, precompiled once and reused.
add_library(tarnwick_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
target_precompile_headers(tarnwick_pch PRIVATE
  <algorithm> <array> <chrono> <cstdint> <functional> <map> <memory> <optional> <string>
  <string_view> <unordered_map> <utility> <variant> <vector>)
target_link_libraries(tarnwick_pch PRIVATE tarnwick_deps)

function(tarnwick_use_pch target)
  target_precompile_headers(${target} REUSE_FROM tarnwick_pch)
endfunction()

set(TARNWICK_MODULES "" CACHE INTERNAL "")

# The core media library has no dependency on the server code.
file(GLOB_RECURSE _core_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/core/*.cpp)
if(_core_sources)
  add_library(tw_core STATIC ${_core_sources})
  target_include_directories(tw_core PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(tw_core PUBLIC tarnwick_deps)
  tarnwick_warnings(tw_core)
  tarnwick_use_pch(tw_core)
  set(TARNWICK_MODULES tw_core CACHE INTERNAL "")
endif()

# tarnwick_module(name [EXTRA_DIRS dir...]): src/<name> (and the extra folders under src/) as the
# static library tw_<name>, linked against every module declared before it.
function(tarnwick_module name)
  cmake_parse_arguments(ARG "" "" "EXTRA_DIRS" ${ARGN})
  set(sources "")
  foreach(dir ${name} ${ARG_EXTRA_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(tw_${name} STATIC ${sources})
  target_include_directories(tw_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}
                                               ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(tw_${name} PUBLIC ${TARNWICK_MODULES} tarnwick_deps)
  tarnwick_warnings(tw_${name})
  tarnwick_use_pch(tw_${name})
  set(TARNWICK_MODULES ${TARNWICK_MODULES} tw_${name} CACHE INTERNAL "")
endfunction()
