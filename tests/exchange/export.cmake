kestrel_test(exchange_export_tests
  SOURCES
    exchange/cli_test.cc
    exchange/export_output_test.cc
    exchange/export_test.cc
    exchange/journal_test.cc
  LIBS kestrel_exchange)
# The real program, for the tests that run it as a user would.
target_compile_definitions(exchange_export_tests PRIVATE KESTREL_CSV="$<TARGET_FILE:kestrel-csv>"
                           KESTREL="$<TARGET_FILE:kestrel>" KESTREL_VERSION="${PROJECT_VERSION}")
add_dependencies(exchange_export_tests kestrel-csv kestrel)
