# The host name, through gethostname.
zarn_module(zarn_sys_hostname Sys::Hostname
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Hostname.cpp
  SCRIPTS lib/Sys/Hostname.zm)
