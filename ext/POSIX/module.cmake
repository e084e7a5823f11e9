# The system library's POSIX interface: constants, signal sets and actions,
# terminal attributes, descriptors and processes, strings and time.
zarn_module(zarn_posix POSIX
  TABLES constants.txt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/POSIX.cpp
          ${CMAKE_CURRENT_LIST_DIR}/posix_signal.cpp
          ${CMAKE_CURRENT_LIST_DIR}/posix_termios.cpp
          ${CMAKE_CURRENT_LIST_DIR}/posix_misc.cpp
          ${CMAKE_CURRENT_LIST_DIR}/posix_unistd.cpp
          ${CMAKE_CURRENT_LIST_DIR}/posix_string.cpp
          ${CMAKE_CURRENT_LIST_DIR}/posix_time.cpp
  LIBS m
  SCRIPTS lib/POSIX.zm)
