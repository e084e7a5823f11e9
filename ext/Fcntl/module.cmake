# File-control, open-mode, lock and file-mode constants of the system.
zarn_module(zarn_fcntl Fcntl
  TABLES constants.txt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Fcntl.cpp
  SCRIPTS lib/Fcntl.zm)
