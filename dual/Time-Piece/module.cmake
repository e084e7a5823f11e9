# Time formatting and parsing through strftime and strptime, and calendar
# normalisation of broken-down times.
zarn_module(zarn_time_piece Time::Piece
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Piece.cpp
  SCRIPTS lib/Time/Piece.zm lib/Time/Seconds.zm)
