# Compiler launcher, warnings and sanitizers shared by every target.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

add_compile_options(-Wall -Wextra)
# DPDK's headers need SSE4.2 at least; the packet code uses its inline helpers.
add_compile_options(-march=corei7)

if(FV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # lld links the many large instrumented test programs in a third of ld.bfd's time.
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld FV_HAVE_LLD)
  if(FV_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# fv_test_code_sanitizers(TARGET): the sources of test programs (the unit tests and the tools
# that system tests start) are compiled with AddressSanitizer alone; the libraries they test
# keep both sanitizers. UBSan's instrumentation of the tests' own (gtest-heavy) sources nearly
# doubles the time of the build's largest part while checking little of the code under test.
function(fv_test_code_sanitizers target)
  if(FV_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# fv_bench_code_options(TARGET): a sanitizer build compiles the benchmarks only so that they keep
# building (they are never run there, and measure nothing under the sanitizers): their own
# sources go without instrumentation and without optimisation, the cheapest compile that still
# checks them; the program links the instrumented libraries with the sanitizers' runtime.
function(fv_bench_code_options target)
  if(FV_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all -O0)
  endif()
endfunction()
