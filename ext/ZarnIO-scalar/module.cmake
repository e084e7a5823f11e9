# The scalar layer: a handle on the bytes of a scalar variable.
zarn_module(zarn_zarnio_scalar ZarnIO::scalar
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scalar.cpp
  SCRIPTS lib/ZarnIO/scalar.zm)
