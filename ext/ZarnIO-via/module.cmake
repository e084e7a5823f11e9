# The via layer: a class written in script code acting as an I/O layer.
zarn_module(zarn_zarnio_via ZarnIO::via
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/via.cpp
  SCRIPTS lib/ZarnIO/via.zm)
