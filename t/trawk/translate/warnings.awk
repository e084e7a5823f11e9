x = 1 \ y
{ print @ }
