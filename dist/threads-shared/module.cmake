# threads::shared: a boot function only (no thread support in this interpreter).
zarn_module(zarn_threads_shared threads::shared
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Shared.cpp
  SCRIPTS lib/threads/shared.zm)
