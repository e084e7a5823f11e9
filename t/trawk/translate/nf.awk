# Assignments to NF move the last index of the field array; $(0), $00 and
# $01 are the record and field 1; a doubled minus stays two minuses.
{ NF = 2; NF += 1; NF -= 1; NF *= 2; NF ^= 2; x = NF = 3; NF++; --NF; y = NF--; print }
{ print $(0), $00, $01, $007; z = - -y - -1 + -(-y) + - --y }
