# The image's debug information as a developer leans on it: the calendar's
# zone record _tz (C linkage, declared inside namespace fwtime) by its plain
# name, and backtraces through the console's naked UARTprintf thunk and out
# to the run-time start, which is the outermost frame.
set pagination off
set confirm off
break main
continue
printf "CHECK tz\n"
p _tz
p _tz.tzname
printf "CHECK to UARTwrite\n"
break UARTwrite
continue
printf "CHECK bt\n"
bt
set backtrace past-main on
printf "CHECK bt past main\n"
bt
printf "CHECK end\n"
delete
continue
