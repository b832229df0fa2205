#!/usr/bin/env bash
# Signed self-extractors: a self-extractor and the first volume of a volume
# set, signed with a test certificate (the signature goes behind the archive,
# at the end of the file, where the header's security directory points),
# verify, list and test with bixarc, and extract silently under Wine.
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/sfx_gui.bash"
pe="python3 $repo/tests/e2e/helpers/pe_manifest.py"

command -v osslsigncode > /dev/null || { echo "FAILED: osslsigncode is not installed (scripts/install-deps)"; exit 1; }

mkdir -p "$work/src/sub"
echo "hello" > "$work/src/a.txt"
seq 1 30000 > "$work/src/sub/b.txt"
head -c 200000 /dev/urandom > "$work/src/sub/random.bin"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=Bixarc test signer" -addext extendedKeyUsage=codeSigning > "$work/openssl.log" 2>&1
check "a test certificate is made" test -s "$work/cert.pem"

make_sfx "$work/single.exe" "$work/src/."
make_sfx "$work/set.bix" --level 0 --volume-size 100k "$work/src/."
check "the volume set has a program and further volumes" test -f "$work/set.part1.exe" -a -f "$work/set.part2.bix"

for program in single.exe set.part1.exe; do
  unsigned_size=$(stat -c %s "$work/$program")
  osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Bixarc test" \
    -in "$work/$program" -out "$work/signed.exe" > "$work/sign.log" 2>&1
  check "$program: signed" test -s "$work/signed.exe"
  mv "$work/signed.exe" "$work/$program"
  osslsigncode verify -CAfile "$work/cert.pem" -in "$work/$program" > "$work/verify.log" 2>&1
  check "$program: osslsigncode verify succeeds" test $? = 0
  check "$program: the signature verifies" grep -q 'Signature verification: ok' "$work/verify.log"
  read -r cert_at cert_size <<< "$($pe security "$work/$program")"
  check "$program: the certificate table lies behind the archive, at the end" \
    test "$cert_at" -ge "$unsigned_size" -a $((cert_at + cert_size)) = "$(stat -c %s "$work/$program")"
  (cd "$work" && "$bixarc" list "$program" > "$work/list.txt" 2>&1)
  check "$program: bixarc list exits 0" test $? = 0
  check "$program: bixarc list names every entry" \
    eval 'grep -q "a.txt" "$work/list.txt" && grep -q "sub/b.txt" "$work/list.txt" && grep -q "sub/random.bin" "$work/list.txt"'
  check "$program: bixarc test exits 0" test "$(cd "$work" && code_of "$bixarc" test "$program")" = 0
  mkdir "$work/out-$program"
  check "$program: a silent run exits 0" test "$(cd "$work/out-$program" && exit_code_of "$work/$program" /s)" = 0
  check "$program: a silent run extracts every file" diff -r "$work/src" "$work/out-$program"
done

finish
