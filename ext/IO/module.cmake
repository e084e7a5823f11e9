# Handle operations behind IO::Handle, IO::Seekable, IO::File, IO::Poll and
# IO::Socket, and their constants.
zarn_module(zarn_io IO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IO.cpp
  SCRIPTS lib/IO.zm lib/IO/Handle.zm lib/IO/Seekable.zm lib/IO/File.zm lib/IO/Poll.zm)
