# threads: a boot function only (no thread support in this interpreter).
zarn_module(zarn_threads threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Threads.cpp
  SCRIPTS lib/threads.zm)
