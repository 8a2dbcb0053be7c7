#!/usr/bin/env bash
# sbsign-check.sh IMAGE: signs IMAGE with a fresh key and certificate and verifies the
# signature, as a Secure Boot setup would. Fails when a tool is missing.
set -euo pipefail
image=$1
for tool in openssl sbsign sbverify; do
  command -v "$tool" >/dev/null || { echo "sbsign-check: $tool is not installed" >&2; exit 1; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=corvane test signing key/" \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
sbsign --key "$dir/key.pem" --cert "$dir/cert.pem" --output "$dir/signed.efi" "$image"
sbverify --cert "$dir/cert.pem" "$dir/signed.efi"
# The unsigned image must not pass.
if sbverify --cert "$dir/cert.pem" "$image" >/dev/null 2>&1; then
  echo "sbsign-check: the unsigned image verified" >&2
  exit 1
fi
