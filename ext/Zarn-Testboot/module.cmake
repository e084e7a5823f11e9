# A tiny extension module that proves the boot protocol; only the tests load it.
zarn_module(zarn_testboot Zarn::Testboot
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Testboot.cpp
  SCRIPTS lib/Zarn/Testboot.zm
  TEST_ONLY)
