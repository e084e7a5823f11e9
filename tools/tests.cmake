# Native unit tests: t/unit/<name>_test.cpp, one GoogleTest program each.
# Every test case runs as its own CTest test, hence in its own process.
find_package(GTest REQUIRED)
include(GoogleTest)
file(GLOB ZARN_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/t/unit/*_test.cpp)
foreach(src ${ZARN_UNIT_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zarncore>" GTest::gtest GTest::gtest_main)
  # Tests that load a native module find it in the build's module tree.
  target_compile_definitions(${name} PRIVATE ZARN_BUILD_LIB="${ZARN_BUILD_LIB}")
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  gtest_discover_tests(${name} TEST_PREFIX "unit/${name}/" DISCOVERY_MODE PRE_TEST)
endforeach()

# The full teardown once more with the library path and start-up options
# taken from the environment, as an embedding program may have them set.
add_test(NAME unit/life_test/teardown_with_library_path
  COMMAND life_test --gtest_filter=LifeTeardown.*)
set_tests_properties(unit/life_test/teardown_with_library_path PROPERTIES
  ENVIRONMENT "ZARN5LIB=${ZARN_BUILD_LIB}")
add_test(NAME unit/life_test/teardown_with_options
  COMMAND life_test --gtest_filter=LifeTeardown.*)
set_tests_properties(unit/life_test/teardown_with_options PROPERTIES
  ENVIRONMENT "ZARN5LIB=${ZARN_BUILD_LIB};ZARN5OPT=-Mstrict")

# Script tests: t/<area>/<name>.zs, run by zarn through the runner, with
# t/lib (the shared module Checks) on @INC.  A script that skips itself
# makes the runner exit with status 77: CTest shows it as skipped, not
# passed.
#
# Large tests run only in the configuration "Full": plain `ctest` leaves
# them out, `ctest -C Full` (tools/test.sh, hence CI) runs them with the rest.
# They carry the label "large" (`ctest -C Full -L large` runs them alone).
set(ZARN_LARGE_SCRIPT_TESTS
  Compress-Raw-Zlib/large_buffers)  # 4 GiB through zlib: most of the suite's time
file(GLOB_RECURSE ZARN_SCRIPT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/t/*.zs)
# Registered by its module with the Unicode data folder (normalize/conformance).
list(REMOVE_ITEM ZARN_SCRIPT_TESTS ${CMAKE_SOURCE_DIR}/t/Unicode-Normalize/conformance.zs)
foreach(src ${ZARN_SCRIPT_TESTS})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/t ${src})
  string(REGEX REPLACE "\\.zs$" "" rel ${rel})
  set(only_full)
  if(rel IN_LIST ZARN_LARGE_SCRIPT_TESTS)
    set(only_full CONFIGURATIONS Full)
  endif()
  add_test(NAME script/${rel}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/run-script-test.sh $<TARGET_FILE:zarn> ${src}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/t ${only_full})
  set_tests_properties(script/${rel} PROPERTIES ENVIRONMENT "ZARN5LIB=${ZARN_TEST_LIB}"
    SKIP_RETURN_CODE 77)
  if(only_full)
    set_tests_properties(script/${rel} PROPERTIES LABELS large)
  endif()
endforeach()

# The runner itself, on planted scripts: no plan, repeated or missing
# numbers, a misplaced plan, skips, and the checks of t/lib/Checks.zm.
add_test(NAME runner/selftest
  COMMAND sh ${CMAKE_SOURCE_DIR}/t/runner/selftest.sh ${CMAKE_SOURCE_DIR}/tools/run-script-test.sh
          $<TARGET_FILE:zarn>)

# The normalisation conformance test needs NormalizationTest.txt of the
# Unicode data folder; without it the test reports a skip.
set_tests_properties(normalize/conformance PROPERTIES SKIP_RETURN_CODE 77)
if(NOT EXISTS ${ZARN_UCD_DIR}/NormalizationTest.txt)
  message(WARNING "No ${ZARN_UCD_DIR}/NormalizationTest.txt: the test normalize/conformance "
    "will report a skip.  Set ZARN_UCD_DIR to the folder of the Unicode Character Database "
    "5.2.0 to run it.")
endif()

# The committed Unicode tables against python's database, where the Unicode
# Character Database they were generated from is present beside the checkout.
get_filename_component(ZARN_UCD_DEFAULT ${CMAKE_SOURCE_DIR}/../shared/data/ucd-5.2.0 ABSOLUTE)
set(ZARN_UCD_DIR ${ZARN_UCD_DEFAULT} CACHE PATH "The Unicode Character Database 5.2.0 the Unicode tables come from")
if(EXISTS ${ZARN_UCD_DIR}/UnicodeData.txt)
  add_test(NAME unicode/tables
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_unicode.py --check
            ${ZARN_UCD_DIR} ${CMAKE_SOURCE_DIR}/lib/utf8_tables)
endif()

# The committed Errno module against this machine's <errno.h>.
add_test(NAME errno/table
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_errno.py --check
          ${CMAKE_SOURCE_DIR}/lib/Errno.zm)

# trawk: golden translations (t/trawk/translate/<name>.awk, with <name>.args
# when present, against <name>.out, .err and .exit), its command line, the
# unit tests of its support library, and awk programs translated and run by
# zarn against output taken from mawk (t/trawk/run).
set(TRAWK_TESTS ${CMAKE_SOURCE_DIR}/t/trawk/translate)
file(GLOB TRAWK_CASES CONFIGURE_DEPENDS ${TRAWK_TESTS}/*.awk)
foreach(src ${TRAWK_CASES})
  get_filename_component(name ${src} NAME_WE)
  add_test(NAME trawk/${name}
    COMMAND sh ${TRAWK_TESTS}/run.sh $<TARGET_FILE:trawk> ${TRAWK_TESTS} ${name})
endforeach()
add_test(NAME trawk/cli COMMAND sh ${TRAWK_TESTS}/cli.sh $<TARGET_FILE:trawk> ${TRAWK_TESTS})
add_executable(trawk_lib_test ${CMAKE_SOURCE_DIR}/t/trawk/lib_test.cpp
  ${CMAKE_SOURCE_DIR}/xlate/hash.cpp ${CMAKE_SOURCE_DIR}/xlate/str.cpp ${CMAKE_SOURCE_DIR}/xlate/util.cpp)
target_include_directories(trawk_lib_test PRIVATE ${CMAKE_SOURCE_DIR}/xlate)
target_link_libraries(trawk_lib_test PRIVATE GTest::gtest GTest::gtest_main)
add_test(NAME trawk/lib COMMAND trawk_lib_test)
file(GLOB ZARN_TRAWK_RUN CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/t/trawk/run/*.awk)
foreach(src ${ZARN_TRAWK_RUN})
  get_filename_component(name ${src} NAME_WE)
  add_test(NAME trawk_run/${name}
    COMMAND sh ${CMAKE_SOURCE_DIR}/t/trawk/run/run.sh $<TARGET_FILE:trawk> $<TARGET_FILE:zarn> ${src})
endforeach()

# Saved fuzz inputs replayed through the fuzz targets' entry points.
include(${CMAKE_SOURCE_DIR}/fuzz/replay.cmake)

# Running in place and installing.
add_test(NAME install/tree COMMAND sh ${CMAKE_SOURCE_DIR}/t/install/install.sh ${CMAKE_BINARY_DIR})

# The layer rules of src/ (tools/check_layers.py, exceptions in
# tools/layers_allow.txt); the exported symbols are read off the normal build's
# binary, as the sanitizers add their own.
if(ZARN_SANITIZE)
  add_test(NAME layers/rules
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_layers.py ${CMAKE_SOURCE_DIR})
else()
  add_test(NAME layers/rules
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_layers.py ${CMAKE_SOURCE_DIR} $<TARGET_FILE:zarn>)
endif()
# Method lookup against a model of its rules over seeded random programs
# (method_lookup_model.py ZARN COUNT SEED runs more).
add_test(NAME mro/method_lookup_model
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/t/mro/method_lookup_model.py $<TARGET_FILE:zarn>)

# The build's check that every grammar rule has an action, on planted breakage.
add_test(NAME grammar/actions_check
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/t/grammar/actions_check.py
          ${CMAKE_SOURCE_DIR}/tools/gen_grammar.py ${ZARN_BISON} ${CMAKE_SOURCE_DIR}/tools/grammar.y
          ${CMAKE_SOURCE_DIR}/src/compile/zarny_actions.cpp)

# The check itself, on breakages planted in a small tree of its own.
add_test(NAME layers/planted
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/t/layers/planted.py ${CMAKE_SOURCE_DIR}/tools/check_layers.py)
