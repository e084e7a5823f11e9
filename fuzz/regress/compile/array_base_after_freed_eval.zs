BEGIN{eval"1"}\$[;local$[=0
