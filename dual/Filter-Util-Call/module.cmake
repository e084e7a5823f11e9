# Source filters written in script code.
zarn_module(zarn_filter_util_call Filter::Util::Call
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Call.cpp
  SCRIPTS lib/Filter/Util/Call.zm)
