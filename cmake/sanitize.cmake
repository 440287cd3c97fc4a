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

if(ELVORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
    ${ELVORA_SANITIZE_CODEGEN})
  add_link_options(-fsanitize=address,undefined)
endif()
