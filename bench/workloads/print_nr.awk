# Whole numbers beyond 16 bits as print writes them.
{ print NR }
