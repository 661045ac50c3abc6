list(APPEND exchange_test_sources exchange/cli_test.cc)
