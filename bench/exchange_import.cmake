# kestrel-csv import beside the sqlite3 shell's .import: both run as processes of their own.
add_executable(exchange_import_bench exchange_import_bench.cc)
target_link_libraries(exchange_import_bench PRIVATE kestrel_data benchmark::benchmark
                                                    benchmark::benchmark_main)
target_compile_definitions(exchange_import_bench PRIVATE KESTREL_CSV="$<TARGET_FILE:kestrel-csv>")
add_dependencies(exchange_import_bench kestrel-csv)
