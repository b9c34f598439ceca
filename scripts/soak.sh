#!/usr/bin/env bash
# The long soak: soak.sh [exchanges] [seed] — lanes, faults and restarts (SIGTERM and
# SIGKILL of the built server program) and two 30 s host outages against the ledger
# host, then reconciliation (see tests/support/CSoakDriver.h).
set -euo pipefail
cd "$(dirname "$0")/.."
exchanges=${1:-10000}
seed=${2:-1}
bash scripts/build.sh plain
KVT_SOAK_EXCHANGES=$exchanges KVT_SOAK_SEED=$seed KVT_SOAK_LANES=${KVT_SOAK_LANES:-24} \
KVT_SOAK_RESTARTS=${KVT_SOAK_RESTARTS:-4} \
KVT_SOAK_OUTAGE_MS=${KVT_SOAK_OUTAGE_MS:-30000} KVT_SOAK_REVERSAL_PAUSE_MS=0 KVT_SOAK_REVERSAL_LONGEST_PAUSE_MS=0 \
KVT_SOAK_DRAIN_MS=${KVT_SOAK_DRAIN_MS:-600000} \
    build/tests/test_soak --gtest_filter='Soak/SoakTest.*/Program'
