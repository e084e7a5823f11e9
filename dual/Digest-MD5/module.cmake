# MD5 message digests: Digest::MD5.
zarn_module(zarn_digest_md5 Digest::MD5
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MD5.cpp
  SCRIPTS lib/Digest/MD5.zm)
