# List::Util and Scalar::Util: one shared object for both packages.
zarn_module(zarn_list_util List::Util
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListUtil.cpp
  SCRIPTS lib/List/Util.zm lib/Scalar/Util.zm)
