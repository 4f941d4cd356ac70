# fv_library(NAME DIR [DEPS ...]): a static library of every .cpp below DIR/src,
# with DIR/include as its public include directory. New files need no CMake edit.
function(fv_library name dir)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/src/*.cpp")
  if(NOT sources)
    set(sources "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${dir}/include" PRIVATE "${dir}/src")
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# Programs built from many sources compile them in batches: each batch parses the heavy
# common headers (GoogleTest, the stack, the RPC server, DPDK) and generates the code of their
# inline functions and templates once instead of once a file, which is most of a test file's
# compile time under the sanitizers. The batch files include the sources by a path relative
# to the build folder, so that another clone of the tree still hits ccache. FV_UNITY_BATCH
# is the number of sources a batch (1: every file on its own).
set(FV_UNITY_BATCH 8 CACHE STRING "Sources compiled together in one batch (1: none)")

# fv_unity_sources(OUT TARGET [EXCLUDE regex] SOURCES file...): OUT is SOURCES with the
# existing .cpp files (except those matching EXCLUDE) replaced by batch files of TARGET.
function(fv_unity_sources out target)
  cmake_parse_arguments(A "" "EXCLUDE" "SOURCES" ${ARGN})
  set(single)
  set(batched)
  foreach(source ${A_SOURCES})
    if(source MATCHES "\\.cpp$" AND EXISTS "${source}" AND NOT (A_EXCLUDE AND source MATCHES "${A_EXCLUDE}"))
      list(APPEND batched "${source}")
    else()
      list(APPEND single "${source}")
    endif()
  endforeach()
  list(LENGTH batched count)
  if(FV_UNITY_BATCH LESS 2 OR count LESS 2)
    set(${out} ${A_SOURCES} PARENT_SCOPE)
    return()
  endif()
  list(SORT batched)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches")
  # Even batches: ceil(count / size) of them, the files dealt out in order.
  math(EXPR batches "(${count} + ${FV_UNITY_BATCH} - 1) / ${FV_UNITY_BATCH}")
  math(EXPR per "(${count} + ${batches} - 1) / ${batches}")
  set(index 0)
  set(number 0)
  set(content "")
  foreach(source ${batched})
    file(RELATIVE_PATH relative "${dir}" "${source}")
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR index "${index} + 1")
    math(EXPR left "${index} % ${per}")
    if(left EQUAL 0 OR index EQUAL count)
      set(file "${dir}/batch_${number}.cpp")
      file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
      list(APPEND single "${file}")
      math(EXPR number "${number} + 1")
      set(content "")
    endif()
  endforeach()
  # Batch files left from a configure with more of them are never compiled again: drop them.
  file(GLOB stale "${dir}/batch_*.cpp")
  foreach(file ${stale})
    if(file MATCHES "batch_([0-9]+)\\.cpp$" AND CMAKE_MATCH_1 GREATER_EQUAL number)
      file(REMOVE "${file}")
    endif()
  endforeach()
  set(${out} ${single} PARENT_SCOPE)
endfunction()

# fv_unit_test(NAME [DEPS ...] [ALONE file...]): one GoogleTest program of every .cpp in the
# calling folder. ALONE names the files compiled on their own, outside the batches: those whose
# file-local helpers share names with another file's.
function(fv_unit_test name)
  cmake_parse_arguments(A "" "" "DEPS;ALONE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()  # a test folder that has no test yet
  endif()
  set(alone)
  if(A_ALONE)
    list(JOIN A_ALONE "|" alone)
    string(REPLACE "." "\\." alone "/(${alone})$")
  endif()
  fv_unity_sources(sources ${name} EXCLUDE "${alone}" SOURCES ${sources})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/unit/common")
  fv_test_code_sanitizers(${name})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# fv_tsan_unit_test(NAME LIBRARIES lib... [EXCLUDE regex] SOURCES file... DEPS target...): a GoogleTest
# program of the calling folder's .cpp files built with ThreadSanitizer. ThreadSanitizer cannot share
# a program with the sanitizers of the other targets, so the program compiles its own copy of
# the named libraries' sources and of the extra SOURCES; DEPS are uninstrumented externals.
# Library sources whose path matches EXCLUDE are left out: whole subsystems the program never
# links need not be compiled a second time (a wrong exclusion shows as an undefined reference).
function(fv_tsan_unit_test name)
  cmake_parse_arguments(A "" "EXCLUDE" "LIBRARIES;SOURCES;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(includes "${PROJECT_SOURCE_DIR}/tests/unit/common")
  set(generated)
  foreach(lib ${A_LIBRARIES})
    get_target_property(lib_sources ${lib} SOURCES)
    get_target_property(lib_dir ${lib} SOURCE_DIR)
    get_target_property(lib_includes ${lib} INCLUDE_DIRECTORIES)
    foreach(source ${lib_sources})
      if(NOT IS_ABSOLUTE "${source}")
        set(source "${lib_dir}/${source}")
      endif()
      if(A_EXCLUDE AND source MATCHES "${A_EXCLUDE}")
        continue()
      endif()
      if(source MATCHES "\\.(cpp|cc)$")
        list(APPEND sources "${source}")
        if(NOT EXISTS "${source}")
          list(APPEND generated "${source}")  # made by the library's own build rules
        endif()
      endif()
    endforeach()
    list(APPEND includes ${lib_includes})
  endforeach()
  if(generated)
    set_source_files_properties(${generated} PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-w")
  endif()
  add_executable(${name} ${sources} ${A_SOURCES})
  add_dependencies(${name} ${A_LIBRARIES})
  target_include_directories(${name} PRIVATE ${includes})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  get_target_property(options ${name} COMPILE_OPTIONS)
  list(FILTER options EXCLUDE REGEX "sanitize")
  set_target_properties(${name} PROPERTIES COMPILE_OPTIONS "${options};-fsanitize=thread;-Wno-tsan"
                                           LINK_OPTIONS "-fsanitize=thread")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
