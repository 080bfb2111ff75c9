# A session on the product image, as a developer debugs on a board: held at
# reset, the registers, the build loaded again, to main, a watchpoint on the
# console's base address, into and out of gmtime, then on to the end.
set pagination off
set confirm off
printf "CHECK reset pc %d sp %d\n", $pc == ((unsigned int) &ResetISR & ~1), $sp == *(unsigned int *) 0
info registers
info all-registers
printf "CHECK fpscr %#x\n", $fpscr
# The same build loaded again keeps fwsim's knowledge of main and abort.
load
monitor reset halt
break main
continue
printf "CHECK main sp %#x cpacr %#x\n", $sp, *(unsigned int *) 0xE000ED88
watch g_ui32Base
continue
printf "CHECK watch g_ui32Base %#x in: ", g_ui32Base
info symbol $pc
delete
# fwtime::gmtime is the inline wrapper around the call of __gmtime32.
tbreak fwtime::gmtime
continue
step
printf "CHECK stepped into: "
info symbol $pc
finish
set $tm = (const fwtime::tm *) $
printf "CHECK tm %d %d %d %d %d %d %d %d\n", $tm->tm_sec, $tm->tm_min, $tm->tm_hour, $tm->tm_mday, $tm->tm_mon, $tm->tm_year, $tm->tm_wday, $tm->tm_yday
continue
