#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the server in the foreground: the operator
# window on a desktop, service mode without a display. Stop it with "E&xit", Ctrl-C
# (SIGINT) or SIGTERM. By default it runs in the sandbox
# (scripts/sandbox.sh: test OLMS and Rezar host on loopback); KVT_SANDBOX=0 runs it
# against the settings in $KVT_CONFIG_DIR instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh plain
if [ "${KVT_SANDBOX:-1}" != 0 ]; then
    exec bash scripts/sandbox.sh "$@"
fi
export KVT_CONFIG_DIR=${KVT_CONFIG_DIR:-$PWD/run/config}
export KVT_STATE_DIR=${KVT_STATE_DIR:-$PWD/run/state}
mkdir -p "$KVT_CONFIG_DIR" "$KVT_STATE_DIR" run/work
chmod 700 "$KVT_CONFIG_DIR" "$KVT_STATE_DIR"
for f in corvanta.conf keys.conf; do
    if [ ! -e "$KVT_CONFIG_DIR/$f" ] && [ -e "deploy/$f.example" ]; then
        install -m 600 "deploy/$f.example" "$KVT_CONFIG_DIR/$f"
    fi
done
# Key settings installed before the parameter store was encrypted lack its secret:
# the development folder gets the example's, any other is only told.
if ! grep -q '^PARAM_STORE_SECRET=' "$KVT_CONFIG_DIR/keys.conf" 2>/dev/null; then
    if [ "$KVT_CONFIG_DIR" = "$PWD/run/config" ]; then
        grep '^PARAM_STORE_SECRET=' deploy/keys.conf.example >>"$KVT_CONFIG_DIR/keys.conf"
    else
        echo "run-server: $KVT_CONFIG_DIR/keys.conf has no PARAM_STORE_SECRET; the merchant" \
             "parameters cannot be stored until one is added (see deploy/keys.conf.example)" >&2
    fi
fi
args=("$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [[ " ${args[*]} " != *" /started_as_service "* ]]; then
    args+=(/started_as_service)
fi
cd run/work
exec ../../build/shell/corvanta "${args[@]}"
