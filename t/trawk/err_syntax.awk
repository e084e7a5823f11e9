{ print $1 
