# kestrel-csv import: its CSV reading, the rows it refuses and the figures it stores (beside
# the transaction form's and the fund form's), and its work beside stations (the registry
# browser driven as a user drives it); OFX statements where kestrel-csv reads them.
get_property(kestrel_have_libofx GLOBAL PROPERTY KESTREL_HAVE_LIBOFX)
set(kestrel_statement_tests)
if(kestrel_have_libofx)
  set(kestrel_statement_tests exchange/import_statement_test.cc)
endif()
kestrel_test(exchange_import_tests
  SOURCES
    exchange/csv_reader_test.cc
    exchange/import_stations_test.cc
    exchange/import_test.cc
    ${kestrel_statement_tests}
  LIBS kestrel_exchange kestrel_registry kestrel_funds kestrel_program)
# The real program, for the statement imported as a user imports it.
target_compile_definitions(exchange_import_tests PRIVATE KESTREL_CSV="$<TARGET_FILE:kestrel-csv>")
add_dependencies(exchange_import_tests kestrel-csv)
