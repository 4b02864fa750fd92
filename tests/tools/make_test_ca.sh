#!/bin/sh
# Makes a throw-away test CA and certificates in DIR:
#   ca.pem            the test CA (what SSL_CERT_FILE points at)
#   server.pem/.key   localhost and 127.0.0.1, signed by the CA
#   other.pem/.key    "wrong.example", signed by the CA (a host name mismatch)
#   rogue.pem/.key    localhost, self-signed (a chain nobody trusts)
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
q() { "$@" >/dev/null 2>&1; }
q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=Zelvin Test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
leaf() {
  name=$1 cn=$2 san=$3
  q openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=$cn"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > "$name.ext"
  q openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$name.pem" \
    -days 2 -extfile "$name.ext"
}
leaf server localhost "DNS:localhost,IP:127.0.0.1"
leaf other wrong.example "DNS:wrong.example"
q openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -out rogue.pem -days 2 \
  -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
# DER copy of the CA for the Windows certificate store helper.
q openssl x509 -in ca.pem -outform DER -out ca.der
