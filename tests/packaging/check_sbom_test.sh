#!/usr/bin/env bash
# packaging/check-sbom against a small archive: the bill of materials packaging/sbom writes for
# it passes, and each kind of omission fails with a line naming it (a file left out, a file
# added to the archive afterwards, a file whose contents changed, a program that needs a library
# the document does not name).
#   tests/packaging/check_sbom_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sbom=$source_dir/packaging/sbom check=$source_dir/packaging/check-sbom
export SOURCE_DATE_EPOCH=1700000000
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

make_archive() { # NAME: the folder x into NAME
  tar --sort=name --owner=0 --group=0 --mtime=@$SOURCE_DATE_EPOCH -C "$work" -czf "$work/$1" x
}
mkdir -p "$work/x/bin"
cp /bin/true "$work/x/bin/prog"   # needs libc.so.6 alone, which the document names
echo notes >"$work/x/README"
ln -s prog "$work/x/bin/alias"
make_archive velmora-1.0-linux-x86_64.tar.gz
artefact=$work/velmora-1.0-linux-x86_64.tar.gz
"$sbom" "$work/doc.json" linux-x86_64 1.0 "$artefact" --lean-curl 7.88.1-10+deb12u15
"$check" "$work/doc.json" "$artefact" 2>"$work/out" || fail "a complete document: $(cat "$work/out")"
"$sbom" "$work/again.json" linux-x86_64 1.0 "$artefact" --lean-curl 7.88.1-10+deb12u15
cmp -s "$work/doc.json" "$work/again.json" || fail "the same inputs wrote two different documents"
grep -q '"created": "2023-11-14T22:13:20Z"' "$work/doc.json" ||
  fail "the creation time is not SOURCE_DATE_EPOCH's"

expect_fault() { # WHAT DOCUMENT ARTEFACT TEXT
  if "$check" "$2" "$3" 2>"$work/out"; then
    fail "$1: passed"
  elif ! grep -qF "$4" "$work/out"; then
    fail "$1: said $(cat "$work/out"), not \"$4\""
  fi
}
# A file left out of the document.
python3 - "$work/doc.json" "$work/short.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
readme = [f["SPDXID"] for f in doc["files"] if f["fileName"] == "./x/README"][0]
for package in doc["packages"]:
    if "hasFiles" in package:
        package["hasFiles"].remove(readme)
json.dump(doc, open(sys.argv[2], "w"))
PY
expect_fault "a file left out" "$work/short.json" "$artefact" "x/README is not listed"

# A file added to the archive after the document was written, and one changed.
cp "$artefact" "$work/kept.tar.gz"
echo more >"$work/x/EXTRA"
make_archive velmora-1.0-linux-x86_64.tar.gz
expect_fault "a file added" "$work/doc.json" "$artefact" "x/EXTRA is not listed"
rm "$work/x/EXTRA"
echo changed >"$work/x/README"
make_archive velmora-1.0-linux-x86_64.tar.gz
expect_fault "a file changed" "$work/doc.json" "$artefact" "x/README is listed with another SHA-256"

# A program that needs a library the document does not name.
unlisted=""
for program in /usr/bin/xz /usr/bin/zstd /usr/bin/gpgv /usr/bin/wget; do
  [ -x "$program" ] || continue
  if readelf -d "$program" | grep NEEDED | grep -qvE 'libc\.so|libssl|libcrypto|libidn2|libcurl|ld-linux'; then
    unlisted=$program
    break
  fi
done
if [ -n "$unlisted" ]; then
  echo notes >"$work/x/README"
  cp "$unlisted" "$work/x/bin/prog"
  make_archive velmora-1.0-linux-x86_64.tar.gz
  "$sbom" "$work/needs.json" linux-x86_64 1.0 "$artefact"
  library=$(readelf -d "$unlisted" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
    grep -vE 'libc\.so|libssl|libcrypto|libidn2|libcurl|ld-linux' | head -1)
  expect_fault "an unnamed library" "$work/needs.json" "$artefact" "x/bin/prog loads $library, which is not listed"
else
  echo "no program here needs a library the document leaves out: that case is skipped" >&2
fi
[ $failures -eq 0 ] && echo "check-sbom: every case as expected"
exit $((failures > 0))
