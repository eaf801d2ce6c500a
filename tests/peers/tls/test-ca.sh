#!/usr/bin/env bash
# The test certificate authority of the loopback HTTPS peers.
#
#   test-ca.sh make DIR [NAME...]   make DIR/ca.{crt,key} and a leaf DIR/leaf.{crt,key}
#                                   for 127.0.0.1, ::1, localhost and any extra host NAMEs
#                                   (kept when DIR already holds them)
#   test-ca.sh install DIR [LABEL]  trust DIR/ca.crt system-wide as LABEL
#                                   (default tarnwick-test-ca), for the time of a test run
#   test-ca.sh remove [LABEL]       take it out of the system trust store again
#
# The keys are throwaway test keys: a folder made here must never hold
# anything else, and an installed CA must be removed when the run ends.
set -euo pipefail

store=/usr/local/share/ca-certificates
certs=/etc/ssl/certs
# Rebuilds the bundle without the store's hooks (the Java keystore hook alone
# takes seconds, and a test CA has no business there).
refresh() {
  local none; none=$(mktemp -d)
  update-ca-certificates --hooksdir "$none" >/dev/null 2>&1
  rmdir "$none"
}
usage() { sed -n '4,10p' "$0" >&2; exit 2; }
# Runs at once elsewhere (a native suite beside an end-to-end run) rebuild the
# one bundle too: one change of the store at a time on the machine, so that
# neither rebuild writes over the other's (two at once leave a bundle without
# the other's CA) or reads the folder half-changed.
store_lock() { exec 8>>/tmp/tarnwick-trust-store.lock && flock 8; }
valid_label() { [[ "$1" =~ ^[A-Za-z0-9._-]+$ ]] || { echo "bad label: $1" >&2; exit 2; }; }

make_ca() {
  local dir=$1; shift
  mkdir -p "$dir"
  if [[ -s $dir/ca.crt && -s $dir/ca.key && -s $dir/leaf.crt && -s $dir/leaf.key ]]; then
    return 0
  fi
  local san="IP:127.0.0.1,IP:::1,DNS:localhost"
  for name in "$@"; do san+=",DNS:$name"; done
  (
    cd "$dir"
    umask 077
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
      -subj "/CN=Tarnwick Test CA" -keyout ca.key -out ca.crt \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
      -subj "/CN=localhost" -keyout leaf.key -out leaf.csr 2>/dev/null
    printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
      "$san" > leaf.ext
    openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 \
      -extfile leaf.ext -out leaf.crt 2>/dev/null
    rm -f leaf.csr leaf.ext ca.srl
    chmod 644 ca.crt leaf.crt
  )
}

case "${1:-}" in
  make)
    [[ $# -ge 2 ]] || usage
    make_ca "${@:2}"
    ;;
  install)
    [[ $# -ge 2 ]] || usage
    label=${3:-tarnwick-test-ca}; valid_label "$label"
    [[ -s $2/ca.crt ]] || { echo "no CA in $2 (run make first)" >&2; exit 1; }
    store_lock
    mkdir -p "$store"
    cp "$2/ca.crt" "$store/$label.crt"
    refresh
    ;;
  remove)
    label=${2:-tarnwick-test-ca}; valid_label "$label"
    store_lock
    if [[ -e $store/$label.crt || -L $certs/$label.pem ]]; then
      rm -f "$store/$label.crt"
      # The links to it (its name and its hash), then the bundle without it.
      find "$certs" -maxdepth 1 -lname "*/$label.crt" -delete
      find "$certs" -maxdepth 1 -lname "$label.pem" -delete
      rm -f "$certs/$label.pem"
      refresh
    fi
    ;;
  *) usage ;;
esac
