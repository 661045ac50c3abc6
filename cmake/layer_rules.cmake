# The folders of src/ and the folders each may include: the program's layers point one
# way only (core <- platform <- data, screen <- program <- procedures <- main.cpp), and
# the procedure folders never include each other. Read by layers.cmake, which checks the
# includes, and by src/CMakeLists.txt, which lets each folder's library see only these.
set(allowed_core core)
set(allowed_platform core platform)
set(allowed_data core platform data)
set(allowed_screen core platform screen)
# The returns of funds: figures only, shared by kestrel-csv and the procedures.
set(allowed_returns core returns)
set(allowed_program core platform data screen returns program)
# kestrel-csv's own folder: files, no screen.
set(allowed_exchange core platform data returns exchange)
foreach(procedures frame funds registry config reports)
  set(allowed_${procedures} core platform data screen program returns ${procedures})
endforeach()

