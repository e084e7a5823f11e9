# The system log: openlog, syslog, setlogmask and closelog, and the log constants.
# constants.inc is generated from constants.txt by tools/gen_proxy_constants.py.
zarn_module(zarn_sys_syslog Sys::Syslog
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Syslog.cpp
  SCRIPTS lib/Sys/Syslog.zm)
