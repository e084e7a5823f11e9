# Math::BigInt::Swiftsum: native primitives of the big-integer library.
zarn_module(zarn_math_bigint_swiftsum Math::BigInt::Swiftsum
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Swiftsum.cpp
  SCRIPTS lib/Math/BigInt/Swiftsum.zm)
