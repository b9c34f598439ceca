#!/usr/bin/env bash
# Installs the build into a temporary prefix as a store machine would get it, makes
# the key settings with the installed key maker (no source tree at hand), fills in the
# installed example settings for the sandbox's test hosts on loopback, starts the
# installed program in service mode and sends it one Sale, which must be approved.
#   installed-service-serves-a-sale.sh <build folder> <sandbox_hosts> <sandbox_sale>
set -euo pipefail
build=$1
hosts_program=$2
sale_program=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kvt-install.XXXXXX")
hosts=
server=
finish() {
    [ -z "$server" ] || kill -KILL "$server" 2>/dev/null || true
    [ -z "$hosts" ] || { kill -TERM "$hosts" 2>/dev/null || true; wait "$hosts" 2>/dev/null || true; }
    rm -rf "$tmp"
}
trap finish EXIT
fail() {
    echo "FAILED: $*" >&2
    for f in "$tmp"/install.log "$tmp"/hosts.log "$tmp"/stderr.txt "$tmp"/sale.txt; do
        [ -e "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
    done
    exit 1
}

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || fail "cmake --install"
for f in bin/corvanta bin/make-keys.sh share/corvanta/corvanta.conf.example share/corvanta/keys.conf.example \
         lib/systemd/system/corvanta.service lib/sysusers.d/corvanta.conf; do
    [ -e "$prefix/$f" ] || fail "$f was not installed"
done
grep -qx "ExecStart=$prefix/bin/corvanta /started_as_service" "$prefix/lib/systemd/system/corvanta.service" ||
    fail "the unit does not start the installed program"

# The unit's folders, made here as the unit would make them.
config=$tmp/etc-corvanta
mkdir -p "$config" "$tmp/state" "$tmp/work" "$tmp/hosts" "$tmp/home"
chmod 700 "$config" "$tmp/state" "$tmp/hosts"
(cd / && env -i PATH="$PATH" HOME="$tmp/home" bash "$prefix/bin/make-keys.sh" "$config/keys.conf") >"$tmp/keys.log" ||
    fail "make-keys.sh: $(cat "$tmp/keys.log")"

# The test hosts share the lanes' and OLMS's key parts of that file.
KVT_CONFIG_DIR=$config "$hosts_program" "$tmp/hosts" >"$tmp/hosts.log" 2>&1 &
hosts=$!
for _ in $(seq 100); do
    [ -s "$tmp/hosts/hosts.env" ] && break
    kill -0 "$hosts" 2>/dev/null || fail "the test hosts ended"
    sleep 0.1
done
[ -s "$tmp/hosts/hosts.env" ] || fail "the test hosts did not come up"
# shellcheck disable=SC1091
. "$tmp/hosts/hosts.env"

# The installed example with the sandbox's hosts in place of OLMS's.
sed -e "s|^CA_FILE=.*|CA_FILE=$tmp/hosts/test-ca.pem|" \
    -e "s|^OLMS_PRIMARY_HOST=.*|OLMS_PRIMARY_HOST=localhost|" \
    -e "s|^OLMS_SECONDARY_HOST=.*|OLMS_SECONDARY_HOST=localhost|" \
    -e "s|^OLMS_PORT=.*|OLMS_PORT=$OLMS_PORT|" \
    -e "s|^DEFAULT_DESTINATION_HOST=.*|DEFAULT_DESTINATION_HOST=localhost|" \
    "$prefix/share/corvanta/corvanta.conf.example" >"$config/corvanta.conf"

# The unit's environment; the lanes on any free port, since other tests run beside. A
# sanitizer build keeps the suite's sanitizer options.
sanitizers=()
for name in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
    [ -z "${!name:-}" ] || sanitizers+=("$name=${!name}")
done
(cd "$tmp/work" && exec env -i "${sanitizers[@]}" PATH="$PATH" HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" \
    KVT_CONFIG_DIR="$config" KVT_STATE_DIR="$tmp/state" KVT_RUNTIME_DIR="$tmp/run/locks" \
    KVT_PIPE_DIR="$tmp/run/pipes" QT_QPA_PLATFORM=offscreen CORVANTA_TEST_ONLY_CLIENT_PORT=0 \
    "$prefix/bin/corvanta" /started_as_service) 2>"$tmp/stderr.txt" &
server=$!
port=
for _ in $(seq 300); do
    port=$(sed -n 's/.*lanes are served on port \([0-9]*\).*/\1/p' "$tmp/stderr.txt" | head -n 1)
    [ -n "$port" ] && break
    kill -0 "$server" 2>/dev/null || fail "the installed service ended"
    sleep 0.1
done
[ -n "$port" ] || fail "the installed service did not serve its lanes"
grep -q -e "published development" -e "Warning:" "$tmp/stderr.txt" && fail "the installed service warned"

KVT_CONFIG_DIR=$config "$sale_program" "$port" >"$tmp/sale.txt" 2>&1 || fail "the Sale got no answer"
grep -q "<CmdStatus>Approved</CmdStatus>" "$tmp/sale.txt" || fail "the Sale was not approved"

kill -TERM "$server"
status=0
wait "$server" || status=$?
server=
[ "$status" = 0 ] || fail "the installed service ended with $status after SIGTERM"
grep -q "^Shutting down Clients...$" "$tmp/stderr.txt" || fail "no shutdown lines"
echo "installed into $prefix, served a Sale on port $port: approved"
