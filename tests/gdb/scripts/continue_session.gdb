# One continue from reset to the end, as a developer runs the image under GDB.
set pagination off
continue
