# The system library's POSIX interface: constants, signal sets and actions,
# terminal attributes, descriptors and processes, strings and time.
# The linker warns that tmpnam is dangerous: POSIX::tmpnam is that C call,
# which the module provides as it is (scripts wanting a safe temporary file
# open one with O_EXCL), so the warning stays.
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
