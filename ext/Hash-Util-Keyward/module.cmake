# Hash::Util::Keyward: field hashes keyed by object identity.
zarn_module(zarn_hash_util_keyward Hash::Util::Keyward
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Keyward.cpp
  SCRIPTS lib/Hash/Util/Keyward.zm)
