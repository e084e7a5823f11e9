# Socket addresses and the socket constants of the system.
zarn_module(zarn_socket Socket
  TABLES constants.txt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Socket.cpp
  SCRIPTS lib/Socket.zm)
