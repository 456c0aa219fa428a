# Output speed: reorder fields and print.
{ print $3, $2, $1 }
