format=
@
"" "