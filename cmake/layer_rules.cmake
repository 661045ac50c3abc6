# The folders of src/ and the folders each may include: the program's layers point one
# way only (core <- platform <- data <- domain, screen <- program <- procedures <-
# main.cpp), and the procedure folders never include each other. Read by layers.cmake, which checks the
# includes, and by src/CMakeLists.txt, which lets each folder's library see only these.
set(allowed_core core)
set(allowed_platform core platform)
set(allowed_data core platform data)
set(allowed_screen core platform screen)
# The fund and transaction rules both programs share, over the data service (whose
# headers bring platform's with them).
set(allowed_domain core platform data domain)
# The returns of funds: figures only, shared by kestrel-csv and the procedures.
set(allowed_returns core returns)
set(allowed_program core platform data domain screen returns program)
# kestrel-csv's own folder: files, no screen.
set(allowed_exchange core platform data domain returns exchange)
foreach(procedures frame funds registry config reports)
  set(allowed_${procedures} core platform data domain screen program returns ${procedures})
endforeach()

