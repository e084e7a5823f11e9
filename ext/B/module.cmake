# Read-only objects for the interpreter's ops, values and globals.
zarn_module(zarn_b B
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/B.cpp
  SCRIPTS lib/B.zm)
