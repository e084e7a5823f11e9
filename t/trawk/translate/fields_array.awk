{ print $NF, $(NF-1), $i+1 }
{ $2 = "new"; print; print length }
