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

# fv_unit_test(NAME [DEPS ...]): one GoogleTest program of every .cpp in the calling folder.
function(fv_unit_test name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()  # a test folder that has no test yet
  endif()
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
