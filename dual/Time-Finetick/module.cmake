# Sleeps, timers and clocks finer than a second, and stat with nanoseconds.
# names.inc is generated from names.txt by tools/gen_name_lookup.py.
zarn_module(zarn_time_finetick Time::Finetick
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Finetick.cpp
  LIBS rt
  SCRIPTS lib/Time/Finetick.zm)
