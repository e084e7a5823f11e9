# A profiler of sub calls, loaded by -d:Callmeter.
zarn_module(zarn_devel_callmeter Devel::Callmeter
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Callmeter.cpp
  SCRIPTS lib/Devel/Callmeter.zm)
