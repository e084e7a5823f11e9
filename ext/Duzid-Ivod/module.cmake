# Value dumps, reference counts and other looks inside for debugging.
zarn_module(zarn_duzid_ivod Duzid::Ivod
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Ivod.cpp
  SCRIPTS lib/Duzid/Ivod.zm)
