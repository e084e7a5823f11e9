# Freetie: hashes tied to gdbm databases.
zarn_module(zarn_freetie Freetie
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Freetie.cpp
  LIBS gdbm
  SCRIPTS lib/Freetie.zm)

# gdbm's C API as the reference for Freetie's files.
add_executable(gdbm_oracle ${CMAKE_SOURCE_DIR}/t/Freetie/gdbm_oracle.cpp)
target_link_libraries(gdbm_oracle PRIVATE gdbm)
add_test(NAME freetie/gdbm_oracle
  COMMAND sh ${CMAKE_SOURCE_DIR}/t/Freetie/gdbm_oracle.sh $<TARGET_FILE:zarn> $<TARGET_FILE:gdbm_oracle>)
set_tests_properties(freetie/gdbm_oracle PROPERTIES ENVIRONMENT "ZARN5LIB=${ZARN_BUILD_LIB}")
