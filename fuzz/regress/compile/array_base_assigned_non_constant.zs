BEGIN{eval q{$[="z"x100};eval q{$[=~s/a/b/};eval q{chop $[}}
