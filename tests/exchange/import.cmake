kestrel_test(exchange_import_tests
  SOURCES
    exchange/import_test.cc
  LIBS kestrel_exchange)
