# kestrel-csv import: its CSV reading, the rows it refuses and the figures it stores (beside
# the transaction form's and the fund form's), and its work beside stations (the registry
# browser driven as a user drives it).
kestrel_test(exchange_import_tests
  SOURCES
    exchange/csv_reader_test.cc
    exchange/import_stations_test.cc
    exchange/import_test.cc
  LIBS kestrel_exchange kestrel_registry kestrel_funds kestrel_program)
