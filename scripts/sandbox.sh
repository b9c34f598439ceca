#!/usr/bin/env bash
# Runs the server on loopback with everything it talks to, none of it real: the
# development key settings, a test OLMS and a scripted Rezar host (test programs
# built from tests/tools) behind a test CA made at start, and deployment settings
# pointing at them. The server downloads its parameters from the test OLMS, passes
# the settings check and serves lanes on port 9100. Ctrl-C (or SIGTERM, or SIGHUP) stops it all.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/tests/sandbox_hosts ] && [ -x build/shell/corvanta ] || bash scripts/build.sh plain

root=$PWD/run/sandbox
export KVT_CONFIG_DIR=$root/config
export KVT_STATE_DIR=$root/state
mkdir -p "$KVT_CONFIG_DIR" "$KVT_STATE_DIR" "$root/hosts" "$root/work"
chmod 700 "$KVT_CONFIG_DIR" "$KVT_STATE_DIR" "$root/hosts"
install -m 600 deploy/keys.conf.example "$KVT_CONFIG_DIR/keys.conf"

rm -f "$root/hosts/hosts.env"
build/tests/sandbox_hosts "$root/hosts" >"$root/hosts.log" 2>&1 &
hosts=$!
trap 'kill "$hosts" 2>/dev/null || true; wait "$hosts" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -s "$root/hosts/hosts.env" ] && break
    kill -0 "$hosts" 2>/dev/null || { cat "$root/hosts.log" >&2; exit 1; }
    sleep 0.1
done
[ -s "$root/hosts/hosts.env" ] || { echo "sandbox: the test hosts did not come up" >&2; exit 1; }
# shellcheck disable=SC1091
. "$root/hosts/hosts.env"
cat "$root/hosts.log"

{
    grep -v -E '^(CA_FILE|OLMS_PRIMARY_HOST|OLMS_SECONDARY_HOST|OLMS_PORT|DEFAULT_DESTINATION_HOST|SANDBOX)=' \
        deploy/corvanta.conf.example
    echo "CA_FILE=$root/hosts/test-ca.pem"
    echo "OLMS_PRIMARY_HOST=localhost"
    echo "OLMS_SECONDARY_HOST=localhost"
    echo "OLMS_PORT=$OLMS_PORT"
    echo "DEFAULT_DESTINATION_HOST=localhost"
    # Only here are the published development keys of deploy/keys.conf.example taken
    # without a word; anywhere else a service refuses them.
    echo "SANDBOX=yes"
} >"$KVT_CONFIG_DIR/corvanta.conf"
chmod 600 "$KVT_CONFIG_DIR/corvanta.conf"

echo "sandbox: server log in $root/work/QUORVEL_LOGS, Rezar host port $REZAR_PORT"
# On a desktop the operator window opens; without a display the same program runs as
# a service.
args=("$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [[ " ${args[*]} " != *" /started_as_service "* ]]; then
    args+=(/started_as_service)
fi
cd "$root/work"
"$OLDPWD/build/shell/corvanta" "${args[@]}" &
server=$!
# A stop of the sandbox is the server's stop; the hosts go once it has ended.
trap 'kill -TERM "$server" 2>/dev/null || true' TERM INT HUP
# A trapped signal cuts the first wait short; the second gives the server's own status.
wait "$server" || true
wait "$server"
