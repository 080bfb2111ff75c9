# monitor reset halt after a stop in main: the core is back at the reset
# vector. GDB 13 keeps the registers it read before a monitor command, so the
# session flushes them to see the reset state; without the flush, a continue
# from the stale pc (a breakpoint there) still steps from the true one, so it
# stops at main again.
set pagination off
set confirm off
break main
continue
monitor reset halt
maint flush register-cache
printf "CHECK reset pc %d sp %d\n", $pc == ((unsigned int) &ResetISR & ~1), $sp == *(unsigned int *) 0
printf "CHECK at: "
x/i $pc
continue
printf "CHECK main again at: "
info symbol $pc
monitor reset halt
continue
printf "CHECK main from a stale pc at: "
info symbol $pc
delete
continue
