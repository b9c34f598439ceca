#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the server in the foreground: the operator
# window on a desktop, service mode without a display. Stop it with "E&xit", Ctrl-C
# (SIGINT), SIGTERM or SIGHUP. By default it runs in the sandbox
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
if [ ! -e "$KVT_CONFIG_DIR/corvanta.conf" ]; then
    install -m 600 deploy/corvanta.conf.example "$KVT_CONFIG_DIR/corvanta.conf"
fi
# Outside the sandbox the published development secrets are refused (a service) or
# warned about: the development folder, and any folder without key settings, gets
# secrets of its own; any other key settings are the operator's and stay as they are.
if [ "$KVT_CONFIG_DIR" = "$PWD/run/config" ] || [ ! -e "$KVT_CONFIG_DIR/keys.conf" ]; then
    bash scripts/make-keys.sh "$KVT_CONFIG_DIR/keys.conf"
fi
args=("$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [[ " ${args[*]} " != *" /started_as_service "* ]]; then
    args+=(/started_as_service)
fi
cd run/work
exec ../../build/shell/corvanta "${args[@]}"
