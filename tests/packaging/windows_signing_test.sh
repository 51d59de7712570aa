#!/usr/bin/env bash
# The Windows program and its DLL signed by scripts/sign-windows with a certificate made here
# (no time-stamp server is reachable from the tests), verified by osslsigncode against that
# certificate; a wrong password fails and leaves the file alone; no certificate leaves the files
# unsigned and says so.
# Usage: windows_signing_test.sh SOURCE_DIR WINDOWS_BUILD_DIR
set -uo pipefail
src=$1 windows=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "windows signing: $*"; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=KOV Test League" \
        -addext "extendedKeyUsage=codeSigning" -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null ||
  fail "openssl req failed"
openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" -out "$tmp/league.p12" -passout pass:'s3cret "pass"' ||
  fail "openssl pkcs12 failed"

fresh() {  # copies of the built files
  rm -rf "$tmp/files" && mkdir "$tmp/files"
  cp "$windows/kov_driver_control.exe" "$windows/libwebview.dll" "$tmp/files/" || fail "no Windows files in $windows"
}
files=("$tmp/files/kov_driver_control.exe" "$tmp/files/libwebview.dll")

fresh
KOV_SIGN_PKCS12="$tmp/league.p12" KOV_SIGN_PASSWORD='s3cret "pass"' "$src/scripts/sign-windows" "${files[@]}" \
  2>"$tmp/said" || fail "signing failed: $(cat "$tmp/said")"
grep -q "no time-stamp server" "$tmp/said" || fail "signing without a time stamp went unmentioned: $(cat "$tmp/said")"
for f in "${files[@]}"; do
  osslsigncode verify -CAfile "$tmp/cert.pem" -in "$f" >"$tmp/verify" 2>&1 || fail "${f##*/} does not verify: $(tail -5 "$tmp/verify")"
  grep -q "Signature verification: ok" "$tmp/verify" || fail "${f##*/}: $(tail -5 "$tmp/verify")"
  grep -q "KOV Test League" "$tmp/verify" || fail "${f##*/} is not signed by the test league"
done

fresh
before=$(sha256sum "${files[0]}")
KOV_SIGN_PKCS12="$tmp/league.p12" KOV_SIGN_PASSWORD=wrong "$src/scripts/sign-windows" "${files[0]}" 2>"$tmp/said" &&
  fail "a wrong password was taken"
grep -q "signing .*kov_driver_control.exe failed" "$tmp/said" || fail "a wrong password said: $(cat "$tmp/said")"
[ "$(sha256sum "${files[0]}")" = "$before" ] || fail "a failed signing changed the file"

env -u KOV_SIGN_PKCS12 "$src/scripts/sign-windows" "${files[@]}" 2>"$tmp/said" || fail "no certificate failed"
grep -q "left unsigned" "$tmp/said" || fail "no certificate said: $(cat "$tmp/said")"
[ "$(sha256sum "${files[0]}")" = "$before" ] || fail "an unsigned release changed the file"
osslsigncode verify -in "${files[0]}" >/dev/null 2>&1 && fail "an unsigned file verifies"
echo "windows signing: signed and verified, a wrong password refused, unsigned without a certificate"
