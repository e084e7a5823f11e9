# Classictie: a hash tied to the old dbm interface's one database (gdbm's).
zarn_module(zarn_classictie Classictie
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Classictie.cpp
  LIBS gdbm_compat gdbm
  SCRIPTS lib/Classictie.zm)
