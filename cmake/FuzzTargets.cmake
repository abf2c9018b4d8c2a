# The fuzz targets: every fuzz/<name>.cpp but the seed writer and the replay main is the target
# <name>, whose LLVMFuzzerTestOneInput reads one input. The fuzz build (fuzz/CMakeLists.txt) links
# each with libFuzzer; the tests (tests/CMakeLists.txt) link each with the replay main, so both
# take the same list from the folder.
function(tarnwick_fuzz_targets out)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
  set(_names "")
  foreach(_source ${_sources})
    get_filename_component(_name ${_source} NAME_WE)
    if(NOT _name STREQUAL "make_seeds" AND NOT _name STREQUAL "replay")
      list(APPEND _names ${_name})
    endif()
  endforeach()
  list(SORT _names)
  set(${out} ${_names} PARENT_SCOPE)
endfunction()

# fuzz_make_seeds and the command that writes every target's seed corpus into
# <build>/fuzz-seeds/<name>/; sets `out_stamp` to the file the command makes.
function(tarnwick_fuzz_seeds out_stamp)
  add_executable(fuzz_make_seeds ${CMAKE_SOURCE_DIR}/fuzz/make_seeds.cpp)
  target_include_directories(fuzz_make_seeds PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set(_stamp ${CMAKE_BINARY_DIR}/fuzz-seeds/.made)
  add_custom_command(OUTPUT ${_stamp}
    COMMAND fuzz_make_seeds ${CMAKE_BINARY_DIR}/fuzz-seeds
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS fuzz_make_seeds
    COMMENT "Writing the fuzz seed corpora")
  set(${out_stamp} ${_stamp} PARENT_SCOPE)
endfunction()
