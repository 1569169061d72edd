#!/usr/bin/env bash
# flashmere's update leaves its record too: the real window on a virtual display, driven as a
# person would (tests/packaging/drive-flashmere), then `kelvra history` reads the one record with
# the face, the logger's id, the sample firmware's fingerprint and the flight log.
# Usage: flashmere_record_test.sh <flashmere> <kelvra> <drive-flashmere>
set -euo pipefail
flashmere=$1
kelvra=$2
drive=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state
unset KELVRA_HISTORY
bash "$drive" "$flashmere" "$work/drive" >"$work/drive.log" 2>&1 || { cat "$work/drive.log"; exit 1; }
"$kelvra" --json history >"$work/records"
fail() { echo "flashmere_record_test: FAILED: $*" >&2; cat "$work/records" >&2; exit 1; }
[ "$(wc -l <"$work/records")" -eq 1 ] || fail "not one record"
record=$(cat "$work/records")
for field in '"face":"flashmere"' '"ok":true' '"step":"engine"' '"device_id":"0x' \
             '"firmware":"Tessiv.hex"' '"verify":true'; do
    [[ $record == *"$field"* ]] || fail "no $field"
done
sample=$(dirname "$flashmere")/flashmere-sample/Tessiv.hex
[[ $record == *"\"firmware_sha256\":\"$(sha256sum "$sample" | cut -d' ' -f1)\""* ]] \
    || fail "not the sample firmware's SHA-256"
id=$(sed 's/^{"id":\([0-9]*\),.*/\1/' "$work/records")
"$kelvra" history show "$id" | grep -q "^flight log:" || fail "history show has no flight log"
echo "flashmere_record_test: one record: $record" | cut -c1-300
