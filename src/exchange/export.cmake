# kestrel-csv: the command line and the export of funds, transactions and the journal.
target_sources(kestrel_exchange PRIVATE
  exchange/cli.cc
)
