# Pagetie: hashes tied to page-hash databases.  sdbm/ holds the database
# library, which the module also exports by name.
add_library(zarn_sdbm STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sdbm/sdbm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdbm/pair.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdbm/hash.cpp)
set_target_properties(zarn_sdbm PROPERTIES POSITION_INDEPENDENT_CODE ON)
zarn_module(zarn_pagetie Pagetie
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Pagetie.cpp
  LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,zarn_sdbm>"
  SCRIPTS lib/Pagetie.zm)

# The library's own tests.
find_package(GTest REQUIRED)
include(GoogleTest)
add_executable(sdbm_test ${CMAKE_SOURCE_DIR}/t/Pagetie/sdbm_test.cpp)
target_include_directories(sdbm_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(sdbm_test PRIVATE zarn_sdbm GTest::gtest GTest::gtest_main)
gtest_discover_tests(sdbm_test TEST_PREFIX "unit/sdbm_test/" DISCOVERY_MODE PRE_TEST)

# Random stores, inserts and deletes against a python dict, the files read
# back by an independent decoder of the page format.
add_test(NAME pagetie/model
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/t/Pagetie/pagefile_model.py $<TARGET_FILE:zarn>)
set_tests_properties(pagetie/model PROPERTIES ENVIRONMENT "ZARN5LIB=${ZARN_BUILD_LIB}")
