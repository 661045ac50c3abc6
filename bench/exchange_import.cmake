# kestrel-csv import beside the sqlite3 shell.
