# Storable: value graphs as binary images in files and strings.
zarn_module(zarn_storable Storable
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Storable.cpp
          ${CMAKE_CURRENT_LIST_DIR}/image_file.cpp
  SCRIPTS lib/Storable.zm)
