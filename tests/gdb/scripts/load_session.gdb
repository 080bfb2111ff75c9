# Loads another image into flash through the server's vFlash packets, checks
# it against the file, resets as a probe does (SRAM kept) and runs it: its
# fault is taken as on a board, and stops only at a breakpoint on the handler.
set pagination off
set confirm off
set *(unsigned int *) 0x20001000 = 0x5eed1234
load
compare-sections
monitor reset halt
printf "CHECK reset pc %d sp %d sram %#x\n", $pc == ((unsigned int) &ResetISR & ~1), $sp == *(unsigned int *) 0, *(unsigned int *) 0x20001000
break FaultISR
continue
printf "CHECK stopped in: "
info symbol $pc
delete
continue
