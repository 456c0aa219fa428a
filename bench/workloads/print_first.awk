# One field of each record: the cost of reaching a field when the others are never used.
{ print $1 }
