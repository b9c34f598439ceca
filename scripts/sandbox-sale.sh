#!/usr/bin/env bash
# Sends one Sale from the test lane to the server that scripts/run-server.sh (the
# sandbox) is running, and prints the XML answer.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/tests/sandbox_sale ] || bash scripts/build.sh plain
KVT_CONFIG_DIR=$PWD/run/sandbox/config exec build/tests/sandbox_sale "$@"
