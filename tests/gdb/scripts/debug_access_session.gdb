# What the core reads, GDB reads: the DWT's cycle counter, turned on here as
# a debugger does (DEMCR.TRCENA, then DWT_CTRL.CYCCNTENA), and the bit-band
# aliases of SRAM (a word of 0x20001000 written, its bits read and one set
# through the alias) and of the peripherals (RCC at its reset value 0x078e3ad1).
set pagination off
set confirm off
break main
continue
printf "CHECK RCC bits 0 1 4: %d %d %d\n", *(unsigned int *) 0x43FC0C00, *(unsigned int *) 0x43FC0C04, *(unsigned int *) 0x43FC0C10
set *(unsigned int *) 0x20001000 = 0x80000001
printf "CHECK SRAM bits 0 1 31: %d %d %d\n", *(unsigned int *) 0x22020000, *(unsigned int *) 0x22020004, *(unsigned int *) 0x2202007c
set *(unsigned int *) 0x22020004 = 1
printf "CHECK set through the alias %#x\n", *(unsigned int *) 0x20001000
printf "CHECK cycle counter off %#x\n", *(unsigned int *) 0xE0001004
set *(unsigned int *) 0xE000EDFC = 0x01000000
set *(unsigned int *) 0xE0001000 = 1
stepi 10
printf "CHECK cycles counted %d\n", *(unsigned int *) 0xE0001004 > 0
kill
