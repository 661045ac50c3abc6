# kestrel-csv export beside the sqlite3 shell.
