# kestrel-csv: the import of transactions and funds, and of OFX statements through libofx
# (found with pkg-config; without it, kestrel-csv is built and says that it cannot read
# them).
target_sources(kestrel_exchange PRIVATE
  exchange/csv_reader.cc
  exchange/import.cc
  exchange/import_held.cc
  exchange/import_rows.cc
  exchange/import_statement.cc
  exchange/import_write.cc
  exchange/import_values.cc
  exchange/plan_rows.cc
)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(LIBOFX QUIET IMPORTED_TARGET libofx)
endif()
if(LIBOFX_FOUND)
  target_sources(kestrel_exchange PRIVATE exchange/ofx_reader.cc)
  target_link_libraries(kestrel_exchange PRIVATE PkgConfig::LIBOFX)
else()
  message(WARNING "libofx (libofx-dev) not found: kestrel-csv is built without the import of "
                  "OFX statements")
  target_sources(kestrel_exchange PRIVATE exchange/ofx_missing.cc)
endif()
set_property(GLOBAL PROPERTY KESTREL_HAVE_LIBOFX ${LIBOFX_FOUND})
