# Data::Dumper: values as text that rebuilds them.
zarn_module(zarn_data_dumper Data::Dumper
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Dumper.cpp
  SCRIPTS lib/Data/Dumper.zm)
