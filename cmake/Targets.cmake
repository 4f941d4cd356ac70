# Programs and libraries built from many sources compile them in batches: each batch parses the
# heavy common headers (GoogleTest, the stack, the RPC server, DPDK, Boost) and generates the code
# of their inline functions and templates once instead of once a file, which is most of a file's
# compile time under the sanitizers. The batch files include the sources by a path relative
# to the build folder, so that another clone of the tree still hits ccache. FV_UNITY_BATCH
# is the number of sources a batch (1: every file on its own).
set(FV_UNITY_BATCH 8 CACHE STRING "Sources compiled together in one batch (1: none)")

# fv_unity_sources(OUT TARGET [EXCLUDE regex] [ALONE file...] SOURCES file...): OUT is SOURCES
# with the existing .cpp files (except those matching EXCLUDE or named in ALONE, by absolute path)
# replaced by batch files of TARGET. A batch holds files of one folder only, which share the
# most headers; a folder's files are dealt out in order into even batches. A folder of one file
# compiles it on its own.
function(fv_unity_sources out target)
  cmake_parse_arguments(A "" "EXCLUDE" "SOURCES;ALONE" ${ARGN})
  if(FV_UNITY_BATCH LESS 2)
    set(${out} ${A_SOURCES} PARENT_SCOPE)
    return()
  endif()
  set(single)
  set(batched)
  foreach(source ${A_SOURCES})
    if(source MATCHES "\\.cpp$" AND EXISTS "${source}" AND NOT source IN_LIST A_ALONE
       AND NOT (A_EXCLUDE AND source MATCHES "${A_EXCLUDE}"))
      list(APPEND batched "${source}")
    else()
      list(APPEND single "${source}")
    endif()
  endforeach()
  list(SORT batched)
  list(REMOVE_DUPLICATES batched)
  # The folders in order, each with its files.
  set(folders)
  foreach(source ${batched})
    get_filename_component(folder "${source}" DIRECTORY)
    string(MD5 key "${folder}")
    if(NOT folder IN_LIST folders)
      list(APPEND folders "${folder}")
      set(files_${key})
    endif()
    list(APPEND files_${key} "${source}")
  endforeach()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches")
  set(number 0)
  set(batch_files)
  foreach(folder ${folders})
    string(MD5 key "${folder}")
    list(LENGTH files_${key} count)
    if(count LESS 2)
      list(APPEND single ${files_${key}})
      continue()
    endif()
    # Even batches: ceil(count / size) of them.
    math(EXPR batches "(${count} + ${FV_UNITY_BATCH} - 1) / ${FV_UNITY_BATCH}")
    math(EXPR per "(${count} + ${batches} - 1) / ${batches}")
    set(index 0)
    set(content "")
    foreach(source ${files_${key}})
      file(RELATIVE_PATH relative "${dir}" "${source}")
      string(APPEND content "#include \"${relative}\"\n")
      math(EXPR index "${index} + 1")
      math(EXPR left "${index} % ${per}")
      if(left EQUAL 0 OR index EQUAL count)
        set(file "${dir}/batch_${number}.cpp")
        file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
        list(APPEND batch_files "${file}")
        math(EXPR number "${number} + 1")
        set(content "")
      endif()
    endforeach()
  endforeach()
  # Batch files left from a configure with more of them are never compiled again: drop them.
  file(GLOB stale "${dir}/batch_*.cpp")
  foreach(file ${stale})
    if(file MATCHES "batch_([0-9]+)\\.cpp$" AND CMAKE_MATCH_1 GREATER_EQUAL number)
      file(REMOVE "${file}")
    endif()
  endforeach()
  if(batch_files AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC takes a source included in a batch for a header, and warns of its classes that use a
    # type of an anonymous namespace (test fixtures, file-local helpers): a trap in a header
    # included by several files, not in a batch that is one file's compilation.
    set_source_files_properties(${batch_files} PROPERTIES COMPILE_OPTIONS "-Wno-subobject-linkage")
  endif()
  set(${out} ${single} ${batch_files} PARENT_SCOPE)
endfunction()

# fv_static_library(NAME [ALONE file...] SOURCES file...): a static library of SOURCES compiled
# in batches. ALONE names the files compiled on their own, outside the batches, by path relative
# to the calling folder: those whose file-local helpers or macros clash with another file's, or
# that have compile settings of their own. The library keeps its sources (FV_SOURCES) for the
# programs that compile a copy of them (fv_tsan_unit_test), which keep the same files apart.
function(fv_static_library name)
  cmake_parse_arguments(A "" "" "ALONE;SOURCES" ${ARGN})
  set(alone)
  foreach(file ${A_ALONE})
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${name}: ALONE names ${file}, which does not exist")
    endif()
    list(APPEND alone "${file}")
  endforeach()
  fv_unity_sources(sources ${name} ALONE ${alone} SOURCES ${A_SOURCES})
  add_library(${name} STATIC ${sources})
  set_target_properties(${name} PROPERTIES FV_SOURCES "${A_SOURCES}")
  set_property(GLOBAL APPEND PROPERTY FV_ALONE_SOURCES ${alone})
endfunction()

# fv_library(NAME DIR [DEPS ...] [ALONE file...]): a static library of every .cpp below DIR/src,
# with DIR/include as its public include directory. New files need no CMake edit. ALONE is
# relative to DIR/src.
function(fv_library name dir)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS;ALONE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/src/*.cpp")
  if(NOT sources)
    set(sources "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  list(TRANSFORM A_ALONE PREPEND "${dir}/src/")
  fv_static_library(${name} ALONE ${A_ALONE} SOURCES ${sources})
  target_include_directories(${name} PUBLIC "${dir}/include" PRIVATE "${dir}/src")
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# fv_test_entries(TARGET PROCESS_A_TEST): the ctest entries of a GoogleTest program. The program
# is one entry that runs all its tests in one process: under the sanitizers a program takes about
# half a second of CPU to start and exit, more than most of its tests, so that a process a test
# spent most of the unit tests' time on starting programs. A failed test fails the entry, and
# GoogleTest's output, which ctest shows, names it. PROCESS_A_TEST (TRUE) keeps an entry and a
# process a test, for the tests that each bring up a process-wide state of their own.
function(fv_test_entries target process_a_test)
  if(process_a_test)
    include(GoogleTest)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  else()
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# fv_unit_test(NAME [PROCESS_A_TEST] [DEPS ...] [ALONE file...]): one GoogleTest program of every
# .cpp in the calling folder. ALONE names the files compiled on their own, outside the batches:
# those whose file-local helpers share names with another file's. PROCESS_A_TEST as in
# fv_test_entries.
function(fv_unit_test name)
  cmake_parse_arguments(A "PROCESS_A_TEST" "" "DEPS;ALONE" ${ARGN})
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
  if(FV_SANITIZE)
    # Linked at a fixed address: the sanitizers' metadata gives a position-independent test
    # program some two million relocations to apply at each start, half of the start's CPU.
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  fv_test_entries(${name} ${A_PROCESS_A_TEST})
endfunction()

# fv_tsan_unit_test(NAME [PROCESS_A_TEST] LIBRARIES lib... [EXCLUDE regex] SOURCES file... DEPS target...
#                   [ALONE file...]):
# a GoogleTest program of the calling folder's .cpp files built with ThreadSanitizer. ThreadSanitizer
# cannot share a program with the sanitizers of the other targets, so the program compiles its own copy of
# the named libraries' sources and of the extra SOURCES; DEPS are uninstrumented externals.
# Library sources whose path matches EXCLUDE are left out: whole subsystems the program never
# links need not be compiled a second time (a wrong exclusion shows as an undefined reference).
# The copies are compiled in batches of the program's own, the libraries' ALONE files apart;
# ALONE names the calling folder's files to keep apart (as in fv_unit_test).
function(fv_tsan_unit_test name)
  cmake_parse_arguments(A "PROCESS_A_TEST" "EXCLUDE" "LIBRARIES;SOURCES;DEPS;ALONE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(includes "${PROJECT_SOURCE_DIR}/tests/unit/common")
  set(generated)
  foreach(lib ${A_LIBRARIES})
    get_target_property(lib_sources ${lib} FV_SOURCES)  # the library's files, not its batches
    if(NOT lib_sources)
      get_target_property(lib_sources ${lib} SOURCES)
    endif()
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
  get_property(alone GLOBAL PROPERTY FV_ALONE_SOURCES)
  list(TRANSFORM A_ALONE PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  list(APPEND alone ${A_ALONE})
  fv_unity_sources(sources ${name} ALONE ${alone} SOURCES ${sources} ${A_SOURCES})
  add_executable(${name} ${sources})
  add_dependencies(${name} ${A_LIBRARIES})
  target_include_directories(${name} PRIVATE ${includes})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  get_target_property(options ${name} COMPILE_OPTIONS)
  list(FILTER options EXCLUDE REGEX "sanitize")
  set_target_properties(${name} PROPERTIES COMPILE_OPTIONS "${options};-fsanitize=thread;-Wno-tsan"
                                           LINK_OPTIONS "-fsanitize=thread")
  fv_test_entries(${name} ${A_PROCESS_A_TEST})
endfunction()
