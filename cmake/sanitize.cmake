# AddressSanitizer and UndefinedBehaviorSanitizer for every target.
#
# The sanitized build exists to run the tests, and its compile time is most of
# the test run: template-heavy test code spends it on optimisation and full
# debug info. Light optimisation keeps the instrumented tests quick enough, and
# line tables are all the sanitizers' stack traces need. The flags come after
# the build type's own, so they win whatever CMAKE_BUILD_TYPE says; set
# ELVORA_SANITIZE_CODEGEN to "" to keep the build type's.
option(ELVORA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(ELVORA_SANITIZE_CODEGEN "-O1;-g1" CACHE STRING
  "Optimisation and debug-info flags of the sanitized build (a list)")
# The tests' own code (and the benchmarks', which the sanitized build only
# compiles) is half of that compile time and little of the run time: the
# code under test keeps the flags above, the harness around it is not
# optimised, which halves its compile time.
set(ELVORA_SANITIZE_HARNESS_CODEGEN "-O0;-g1" CACHE STRING
  "Optimisation and debug-info flags of test and benchmark code in the sanitized build (a list)")

if(ELVORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
    ${ELVORA_SANITIZE_CODEGEN})
  add_link_options(-fsanitize=address,undefined)
endif()

# For the directories of tests and benchmarks: their targets' own sources take
# the harness flags (last on the command line, so they win).
macro(elvora_sanitized_harness_codegen)
  if(ELVORA_SANITIZE)
    add_compile_options(${ELVORA_SANITIZE_HARNESS_CODEGEN})
  endif()
endmacro()
