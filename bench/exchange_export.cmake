# kestrel-csv export beside the sqlite3 shell.
# The real program runs as a process of its own; SQLite's library builds the shell's
# database of the same rows.
if(SQLite3_FOUND)
  add_executable(exchange_export_bench exchange_export_bench.cc)
  target_link_libraries(exchange_export_bench PRIVATE kestrel_exchange SQLite::SQLite3
                                                      benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(exchange_export_bench PRIVATE KESTREL_CSV="$<TARGET_FILE:kestrel-csv>")
  add_dependencies(exchange_export_bench kestrel-csv)
endif()
