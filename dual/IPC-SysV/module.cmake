# System V IPC: control records, ftok, shared-memory attach and copies, and
# the IPC constants.  names.inc is generated from names.txt by
# tools/gen_name_lookup.py.
zarn_module(zarn_ipc_sysv IPC::SysV
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SysV.cpp
  SCRIPTS lib/IPC/SysV.zm lib/IPC/Msg.zm lib/IPC/Semaphore.zm lib/IPC/SharedMem.zm)
