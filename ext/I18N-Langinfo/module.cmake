# Locale information through nl_langinfo.
# names.inc is generated from names.txt by tools/gen_name_lookup.py.
zarn_module(zarn_i18n_langinfo I18N::Langinfo
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Langinfo.cpp
  SCRIPTS lib/I18N/Langinfo.zm)
