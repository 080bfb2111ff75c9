# An image that faults, run under GDB with no breakpoint: the core halts in
# the fault handler's loop, where the frame and the fault registers are read.
set pagination off
set confirm off
continue
printf "CHECK halted in: "
info symbol $pc
printf "CHECK CFSR %#x HFSR %#x\n", *(unsigned int *) 0xE000ED28, *(unsigned int *) 0xE000ED2C
bt
detach
