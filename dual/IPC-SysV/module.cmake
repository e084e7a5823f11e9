# System V IPC: control records, ftok, shared-memory attach and copies, and
# the IPC constants.
zarn_module(zarn_ipc_sysv IPC::SysV
  TABLES names.txt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SysV.cpp
  SCRIPTS lib/IPC/SysV.zm lib/IPC/Msg.zm lib/IPC/Semaphore.zm lib/IPC/SharedMem.zm)
