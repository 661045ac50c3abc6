#!/usr/bin/env bash
# The Debian package, made by CPack from the build directory given (its programs as they
# were built there, nothing compiled again): what it holds and declares, both programs
# run from a scratch root it is unpacked into, its manual pages rendered without a
# warning, and lintian reporting no error.
#   deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack -G DEB" >&2
  exit 1
fi
debs=("$work"/out/kestrel_*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: no kestrel_*.deb made" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kestrel ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
# Dependencies from the libraries the programs link, found by dpkg-shlibdeps.
for lib in libc6 libstdc++6; do
  field Depends | grep -q "\b$lib\b" || fail "Depends lacks $lib: $(field Depends)"
done
[ "$(field Recommends)" = cups-client ] || fail "Recommends: $(field Recommends)"

root=$work/root
dpkg -x "$deb" "$root"
for f in usr/bin/kestrel usr/bin/kestrel-csv usr/share/kestrel/KESTREL.HLP \
  usr/share/man/man1/kestrel.1.gz usr/share/man/man1/kestrel-csv.1.gz \
  usr/share/doc/kestrel/README.md usr/share/doc/kestrel/doc/devices.md \
  usr/share/doc/kestrel/doc/file-format.md usr/share/doc/kestrel/copyright \
  usr/share/doc/kestrel/changelog.gz usr/share/applications/kestrel.desktop; do
  [ -f "$root/$f" ] || fail "the package lacks /$f"
done
desktop=$root/usr/share/applications/kestrel.desktop
grep -qx 'Terminal=true' "$desktop" || fail "the desktop entry does not run in a terminal"
grep -qx 'Exec=kestrel' "$desktop" || fail "the desktop entry does not start kestrel"
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi

# Both programs run from the scratch root, in a directory of their own that they leave
# alone; the help names the README where the package put it.
cd "$work" && mkdir run && cd run
out=$("$root/usr/bin/kestrel" --version) || fail "kestrel --version: status $?"
[ "$out" = "kestrel $version" ] || fail "kestrel --version said: $out"
out=$("$root/usr/bin/kestrel" --help) || fail "kestrel --help: status $?"
grep -qF "The README: $root/usr/share/doc/kestrel/README.md" <<<"$out" ||
  fail "kestrel --help does not name the installed README: $out"
out=$("$root/usr/bin/kestrel-csv" --help) || fail "kestrel-csv --help: status $?"
grep -q '^Usage: kestrel-csv export' <<<"$out" || fail "kestrel-csv --help said: $out"
out=$("$root/usr/bin/kestrel-csv" --version) || fail "kestrel-csv --version: status $?"
[ "$out" = "kestrel-csv $version" ] || fail "kestrel-csv --version said: $out"
[ -z "$(ls -A)" ] || fail "the programs wrote into their directory: $(ls -A)"

# The installed manual pages, found by name as man finds them and shown without a warning
# of groff's.
for page in kestrel kestrel-csv; do
  shown=$(MANWIDTH=80 man --warnings -M "$root/usr/share/man" "$page" 2>"$work/man.err") ||
    fail "man $page: status $?"
  [ ! -s "$work/man.err" ] || fail "man $page warns: $(cat "$work/man.err")"
  grep -q "^NAME" <<<"$shown" || fail "man $page shows no page: $shown"
done

if ! command -v lintian >/dev/null 2>&1; then
  fail "lintian is not installed (tools/deps --test installs it)"
else
  lintian "$deb" >"$work/lintian.log" 2>&1 || true
  echo "lintian:"
  grep -v 'running with root privileges' "$work/lintian.log" || echo "(nothing to report)"
  if grep -q '^E: ' "$work/lintian.log"; then fail "lintian reports errors"; fi
fi

((failures == 0)) || exit 1
echo "the package installs and both programs run from it"
