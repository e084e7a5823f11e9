# File-name globbing: the glob engine and the module's glue.
# names.inc is generated from names.txt by tools/gen_name_lookup.py.
zarn_module(zarn_file_glob File::Glob
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Glob.cpp ${CMAKE_CURRENT_LIST_DIR}/bsd_glob.cpp
  SCRIPTS lib/File/Glob.zm)
