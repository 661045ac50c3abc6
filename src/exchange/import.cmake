# kestrel-csv: the import of transactions and funds.
target_sources(kestrel_exchange PRIVATE
  exchange/import.cc
)
