# Helpers every folder uses to declare its targets the same way.

include(GoogleTest)

set(MIRELO_WARNINGS -Wall -Wextra)

set(MIRELO_SANITIZER_FLAGS "")
if(MIRELO_SANITIZE OR MIRELO_FUZZ)
  set(MIRELO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()
if(MIRELO_FUZZ)
  list(APPEND MIRELO_SANITIZER_FLAGS -fsanitize=fuzzer-no-link)
endif()
if(MIRELO_SANITIZER_FLAGS)
  add_compile_options(${MIRELO_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
elseif(MIRELO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_compile_definitions(MIRELO_TSAN)
  add_link_options(-fsanitize=thread)
endif()

function(_mirelo_defaults target)
  target_compile_options(${target} PRIVATE ${MIRELO_WARNINGS})
  # The logging category of the target's lines: its subsystem's folder ("mirelo.model"), and
  # for the platform its layer ("mirelo.platform.media").
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" ";" parts "${folder}")
  list(GET parts 0 subsystem)
  list(LENGTH parts depth)
  if(subsystem STREQUAL "platform" AND depth GREATER 1)
    list(GET parts 1 layer)
    set(subsystem "platform.${layer}")
  endif()
  target_compile_definitions(${target} PRIVATE MIRELO_LOG_CATEGORY="mirelo.${subsystem}")
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
endfunction()

# mirelo_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# The include root is the source tree, so headers are included as "model/MRClip.h".
function(mirelo_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  _mirelo_defaults(${name})
endfunction()

# mirelo_program(<name> SOURCES ... DEPS ...)
function(mirelo_program name)
  if(MIRELO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  _mirelo_defaults(${name})
endfunction()

# mirelo_test(<name> SOURCES ... DEPS ... [EACH_TEST] [LABELS ...] [TIMEOUT s] [LOCKS ...])
# A GoogleTest executable registered with CTest. Tests run with the display and the
# sound server that scripts/test starts, and with a private HOME. LOCKS names shared
# resources the test needs alone: "display" for a test that shows windows and reads the
# screen back (windows of tests running beside it would cover its own). EACH_TEST registers
# every test of the sources as a CTest test of its own, "<name>.<Suite>.<Test>", so long
# tests run side by side (the TIMEOUT is each one's).
function(mirelo_test name)
  if(MIRELO_FUZZ OR NOT MIRELO_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "EACH_TEST" "TIMEOUT" "SOURCES;DEPS;LABELS;LOCKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE MIRELO_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}/tests")
  _mirelo_defaults(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(A_EACH_TEST)
    # Found by reading the sources (CMake reads them again when they change).
    gtest_add_tests(TARGET ${name} SOURCES ${A_SOURCES} TEST_PREFIX "${name}." TEST_LIST tests)
    if(NOT tests)
      return()
    endif()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(tests ${name})
  endif()
  # A bound against a hang, not a measure of speed: generous enough for a machine of two cores
  # or one kept busy by other work.
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 1800)
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
  if(A_LOCKS)
    set_tests_properties(${tests} PROPERTIES RESOURCE_LOCK "${A_LOCKS}")
  endif()
endfunction()

# mirelo_fuzz(<name> SOURCES ... DEPS ... CORPUS <dir> [SECONDS n])
# Built only in the fuzz configuration; its CTest entry runs it for a bounded time on the corpus.
function(mirelo_fuzz name)
  if(NOT MIRELO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS;SECONDS" "SOURCES;DEPS" ${ARGN})
  if(NOT A_SECONDS)
    set(A_SECONDS 30)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  _mirelo_defaults(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${name})
  # Work on a copy of the seed corpus so the run never writes into the source tree. The seed is
  # fixed, so a test run repeats the same inputs (a slower machine a prefix of them) and a
  # failure can be run again; -DMIRELO_FUZZ_SEED=0 explores with a new seed each run.
  add_test(NAME ${name}
    COMMAND sh -c "rm -rf \"$0.corpus\" && mkdir -p \"$0.corpus\" && cp -r \"$1\"/. \"$0.corpus\"/ && exec \"$0\" -seed=$3 -max_total_time=$2 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \"$0.corpus\""
            $<TARGET_FILE:${name}> ${A_CORPUS} ${A_SECONDS} ${MIRELO_FUZZ_SEED})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
endfunction()
