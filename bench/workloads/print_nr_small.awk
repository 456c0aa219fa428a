# Whole numbers within 16 bits as print writes them (against print_nr).
{ print NR % 30000 }
