# Hash::Util: restricted-hash helpers.
zarn_module(hash_util Hash::Util
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Util.cpp
  SCRIPTS lib/Hash/Util.zm)
