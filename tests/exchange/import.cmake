list(APPEND exchange_test_sources exchange/import_test.cc)
