print length($_), "\n";
