# SHA-1/224/256/384/512 digests and HMACs.
zarn_module(zarn_digest_sha Digest::SHA
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SHA.cpp ${CMAKE_CURRENT_LIST_DIR}/sha.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sha_dump.cpp
  SCRIPTS lib/Digest/SHA.zm)
