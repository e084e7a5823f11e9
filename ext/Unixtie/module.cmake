# Unixtie: hashes tied to databases of the ndbm interface (gdbm's).
zarn_module(zarn_unixtie Unixtie
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Unixtie.cpp
  LIBS gdbm_compat gdbm
  SCRIPTS lib/Unixtie.zm)
