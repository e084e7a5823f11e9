# Socket addresses and the socket constants of the system.
# constants.inc is generated from constants.txt by tools/gen_proxy_constants.py.
zarn_module(zarn_socket Socket
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Socket.cpp
  SCRIPTS lib/Socket.zm)
