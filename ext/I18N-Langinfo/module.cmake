# Locale information through nl_langinfo.
zarn_module(zarn_i18n_langinfo I18N::Langinfo
  TABLES names.txt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Langinfo.cpp
  SCRIPTS lib/I18N/Langinfo.zm)
