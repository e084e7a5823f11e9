# File-control, open-mode, lock and file-mode constants of the system.
# constants.inc is generated from constants.txt by tools/gen_proxy_constants.py.
zarn_module(zarn_fcntl Fcntl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Fcntl.cpp
  SCRIPTS lib/Fcntl.zm)
