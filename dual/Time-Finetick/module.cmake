# Sleeps, timers and clocks finer than a second, and stat with nanoseconds.
zarn_module(zarn_time_finetick Time::Finetick
  TABLES names.txt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Finetick.cpp
  LIBS rt
  SCRIPTS lib/Time/Finetick.zm)
