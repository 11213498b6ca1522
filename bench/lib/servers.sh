# Sourced by the timing scripts: the stand-in service over plain http and over HTTPS, side by
# side, each with a signed-in data directory of its own.
#
# After `start_servers WORK`:
#   http_url, https_url     the two base URLs
#   http_data, https_data   VELMORA_DATA_DIR of a machine signed in to each
#   cert_dir                hashed directory holding the throw-away CA (SSL_CERT_DIR)
#   bundle_file             the system's roots plus that CA in one PEM file (SSL_CERT_FILE), to
#                           time the whole-bundle parse the hashed directory avoids
# Needs $vl and $devserver; stop_servers ends both.

# The figures are those of the system defaults, whatever the calling shell sets.
unset SSL_CERT_FILE SSL_CERT_DIR

source scripts/stand-in.sh

stop_servers() { stop_stand_ins; }

# make_test_ca DIR: a throw-away CA, a certificate it signed for 127.0.0.1 and localhost, and
# the CA alone in DIR/hashed (openssl rehash).
make_test_ca() {
  local dir=$1 p256=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  mkdir -p "$dir/hashed"
  openssl req -x509 "${p256[@]}" -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 2 \
    -subj "/CN=velmora bench CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req "${p256[@]}" -keyout "$dir/server.key" -out "$dir/server.csr" \
    -subj "/CN=127.0.0.1" 2>/dev/null
  printf '%s\n' 'subjectAltName=IP:127.0.0.1,DNS:localhost' 'basicConstraints=critical,CA:FALSE' \
    'keyUsage=critical,digitalSignature' 'extendedKeyUsage=serverAuth' >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -out "$dir/server.pem" -days 2 -extfile "$dir/server.ext" 2>/dev/null
  cp "$dir/ca.pem" "$dir/hashed/"
  openssl rehash "$dir/hashed"
}

start_servers() {
  local work=$1
  make_test_ca "$work/ca"
  cert_dir=$work/ca/hashed
  bundle_file=$work/ca/bundle.pem
  cat /etc/ssl/certs/ca-certificates.crt "$work/ca/ca.pem" >"$bundle_file"
  start_stand_in http_url "$work/http.out" --port 0
  start_stand_in https_url "$work/https.out" --port 0 --tls-cert "$work/ca/server.pem" \
    --tls-key "$work/ca/server.key"
  http_data=$work/http-data
  https_data=$work/https-data
  VELMORA_DATA_DIR=$http_data "$vl" login --server "$http_url" --code demo >/dev/null
  VELMORA_DATA_DIR=$https_data SSL_CERT_DIR=$cert_dir "$vl" login --server "$https_url" \
    --code demo >/dev/null
}
