# kestrel-csv returns: what each fund earned over a period.
target_sources(kestrel_exchange PRIVATE
  exchange/returns_csv.cc
)
