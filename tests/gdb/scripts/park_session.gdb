# The product image run to its end under GDB, as on a board behind a probe:
# the park halts the core where it spins, the run so far can be read, a
# continue spins on until the test's Ctrl-C, and kill ends the session.
set pagination off
set confirm off
continue
printf "CHECK parked in: "
info symbol $pc
monitor report
echo CHECK continuing\n
continue
printf "CHECK interrupted in: "
info symbol $pc
kill
