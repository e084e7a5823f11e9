# Storable: value graphs as binary images in files and strings.
zarn_module(zarn_storable Storable
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Storable.cpp
  SCRIPTS lib/Storable.zm)
