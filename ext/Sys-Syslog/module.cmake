# The system log: openlog, syslog, setlogmask and closelog, and the log constants.
zarn_module(zarn_sys_syslog Sys::Syslog
  TABLES constants.txt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Syslog.cpp
  SCRIPTS lib/Sys/Syslog.zm)
