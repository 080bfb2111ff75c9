# monitor reset lets the core run from the reset vector, as a probe's reset
# does; monitor halt stops it where it is, and reset halt holds it at reset.
set pagination off
set confirm off
monitor halt
monitor reset
monitor halt
maint flush register-cache
printf "CHECK halted in: "
info symbol $pc
monitor reset halt
maint flush register-cache
printf "CHECK held at reset %d\n", $pc == ((unsigned int) &ResetISR & ~1)
kill
