# Ctrl-C on an image that spins for ever: the test sends GDB its SIGINT once
# the marker is out; the core stops where it is, and kill ends the run.
set pagination off
set confirm off
echo CHECK continuing\n
continue
printf "CHECK interrupted in: "
info symbol $pc
kill
