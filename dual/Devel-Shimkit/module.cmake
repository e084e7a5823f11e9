# Devel::Shimkit: native subs that exercise the exported interface from a
# module built apart from the interpreter, in three compilation units.
zarn_module(zarn_devel_shimkit Devel::Shimkit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RealShimkit.cpp
          ${CMAKE_CURRENT_LIST_DIR}/module2.cpp
          ${CMAKE_CURRENT_LIST_DIR}/module3.cpp
  SCRIPTS lib/Devel/Shimkit.zm)
