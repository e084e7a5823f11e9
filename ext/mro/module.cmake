# mro: the C3 method-resolution order and next::method's core.
zarn_module(zarn_mro mro
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Mro.cpp
  SCRIPTS lib/mro.zm)
