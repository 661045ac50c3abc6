# kestrel-csv: the command line and the export of funds, transactions and the journal.
target_sources(kestrel_exchange PRIVATE
  exchange/cli.cc
  exchange/csv_writer.cc
  exchange/export.cc
  exchange/export_output.cc
  exchange/export_reader.cc
  exchange/journal.cc
)
