# attributes: the built-in attributes of subs and variables (the script
# half is lib/attributes.zm).
zarn_module(zarn_attributes attributes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Attributes.cpp)
