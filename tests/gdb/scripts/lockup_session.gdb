# A fault inside HardFault locks the core up: GDB sees the lock-up as a
# stop of its own, with the pc the core fetches from.
set pagination off
set confirm off
continue
printf "CHECK locked up at %#x\n", $pc
stepi
printf "CHECK still at %#x\n", $pc
kill
