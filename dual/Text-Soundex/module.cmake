# Soundex codes of names: the native half of Text::Soundex.
zarn_module(zarn_text_soundex Text::Soundex
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Soundex.cpp
  SCRIPTS lib/Text/Soundex.zm)
