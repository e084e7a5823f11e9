# File-name globbing: the glob engine and the module's glue.
zarn_module(zarn_file_glob File::Glob
  TABLES names.txt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Glob.cpp ${CMAKE_CURRENT_LIST_DIR}/bsd_glob.cpp
  SCRIPTS lib/File/Glob.zm)
