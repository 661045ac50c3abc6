#!/usr/bin/env bash
# The manual pages' sources: groff renders each without a single warning.
#   man_test.sh PAGE...
set -euo pipefail
status=0
for page in "$@"; do
  warnings=$(groff -ww -z -t -man "$page" 2>&1) || status=1
  if [ -n "$warnings" ]; then
    echo "$page: $warnings" >&2
    status=1
  fi
done
exit "$status"
