# The current directory and canonical absolute paths.
zarn_module(zarn_cwd Cwd
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Cwd.cpp
  SCRIPTS lib/Cwd.zm)
