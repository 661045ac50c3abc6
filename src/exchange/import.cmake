# kestrel-csv: the import of transactions and funds.
target_sources(kestrel_exchange PRIVATE
  exchange/csv_reader.cc
  exchange/import.cc
  exchange/import_rows.cc
  exchange/import_write.cc
  exchange/import_values.cc
)
