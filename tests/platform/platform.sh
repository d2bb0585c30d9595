# Bash helpers to run the local test platform (source this file), for the
# demo and for trying the program by hand. Everything stays on 127.0.0.1.
# The server is built with the tests: build/release/tests/platform/arcela_test_platform
# (its odd replies are listed at the top of server.cc).
#
#   source tests/platform/platform.sh
#   platform_tls DIR                  # throwaway CA + server certificate in DIR
#   platform_start BINARY DIR NOTARY_PUBLIC_PEM LICENSOR_PUBLIC_PEM [more arguments]
#                                     # HTTPS with DIR's certificate; sets
#                                     # PLATFORM_PID, PLATFORM_PORT, PLATFORM_URL
#                                     # and exports SSL_CERT_FILE and no_proxy
#   platform_stop

# Makes DIR/ca.pem (the authority a client trusts through SSL_CERT_FILE) and
# DIR/server.pem, DIR/server.key (for 127.0.0.1 and localhost).
platform_tls() {
  local dir=$1
  mkdir -p "$dir"
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,DNS:localhost" >"$dir/server.ext"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/ca.key" \
    -out "$dir/ca.pem" -days 2 -subj "/CN=arcela throwaway demo CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/server.key" \
      -out "$dir/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null &&
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
      -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
}

platform_start() {
  local binary=$1 dir=$2 notary=$3 licensor=$4
  shift 4
  "$binary" --https "$dir/server.pem" "$dir/server.key" --notary-key "$notary" --licensor-key "$licensor" \
    --lifetime 600 "$@" >"$dir/platform.port" &
  PLATFORM_PID=$!
  local i
  for ((i = 0; i < 100; i++)); do
    PLATFORM_PORT=$(head -n 1 "$dir/platform.port" 2>/dev/null || true)
    [ -n "$PLATFORM_PORT" ] && break
    kill -0 "$PLATFORM_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$PLATFORM_PORT" ]; then
    echo "the test platform did not start" >&2
    return 1
  fi
  PLATFORM_URL="https://127.0.0.1:$PLATFORM_PORT/"
  export SSL_CERT_FILE="$dir/ca.pem" no_proxy="127.0.0.1,localhost" NO_PROXY="127.0.0.1,localhost"
}

platform_stop() {
  if [ -n "${PLATFORM_PID:-}" ]; then
    kill "$PLATFORM_PID" 2>/dev/null || true
    wait "$PLATFORM_PID" 2>/dev/null || true
    PLATFORM_PID=
  fi
}
