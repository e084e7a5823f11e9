# Locale information through nl_langinfo.
zarn_module(zarn_i18n_langinfo I18N::Langinfo
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Langinfo.cpp
  SCRIPTS lib/I18N/Langinfo.zm)
