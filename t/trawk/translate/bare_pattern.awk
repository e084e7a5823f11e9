# A pattern without an action prints records with their newline even when
# another rule chomps them.
/x/
{ n += length }
