# The core has 6 breakpoint and 4 watchpoint comparators: GDB is refused the
# seventh hardware breakpoint and the fifth watchpoint, and runs on with one
# fewer. A refusal aborts the continue, which Python catches here.
set pagination off
set confirm off
define try_continue
  python
try:
    gdb.execute("continue")
except gdb.error as e:
    print("CHECK refused: %s" % e)
  end
end
hbreak fwtime::__gmtime32
hbreak fwtime::__localtime32
hbreak fwtime::__mktime32
hbreak UARTvprintf
hbreak UARTwrite
hbreak UARTStdioConfig
hbreak ConfigureUART
try_continue
delete 1
try_continue
printf "CHECK six stop in: "
info symbol $pc
delete
watch g_ui32Base
watch bLastWasCR
rwatch *(int *) 0x2000040c
awatch *(int *) 0x20000404
watch *(int *) 0x20000408
try_continue
delete 12
try_continue
printf "CHECK four stop with g_ui32Base %#x\n", g_ui32Base
delete
continue
