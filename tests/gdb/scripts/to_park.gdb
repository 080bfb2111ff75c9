# Continues through every stop (the watchpoints the caller set) until the
# core halts in abort's loop, then lets the run end as without GDB.
set pagination off
set confirm off
while (unsigned int) $pc != ((unsigned int) &abort & ~1) + 2
  continue
end
delete
detach
