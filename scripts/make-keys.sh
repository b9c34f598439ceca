#!/usr/bin/env bash
# Gives an installation its own secrets in its key settings file:
#   make-keys.sh [--journal-key] [keys.conf] [owner]
# A missing file is made from deploy/keys.conf.example with a fresh PARAM_STORE_SECRET
# and fresh 3DES key parts (the login and service key parts stay the example's: enter
# the ones of the lanes' software and of OLMS). In an existing file a missing or
# published PARAM_STORE_SECRET is replaced (the merchant parameters are downloaded
# again at the next start); published 3DES key parts only with --journal-key, since
# the journals sealed with them (queued reversals) no longer open afterwards: stop the
# server cleanly first, with no reversal queued. Nothing secret is printed. The file
# ends up 0600, owned by the owner when one is given.
set -euo pipefail
cd "$(dirname "$0")/.."
example=deploy/keys.conf.example

journal_key=0
if [ "${1:-}" = --journal-key ]; then
    journal_key=1
    shift
fi
file=${1:-${KVT_CONFIG_DIR:-$HOME/.config/corvanta}/keys.conf}
owner=${2:-}

random_text() {
    # Letters and digits only: the settings file trims blanks and reads '#' lines as comments.
    local text=""
    while [ "${#text}" -lt "$1" ]; do
        text+=$(head -c 96 /dev/urandom | base64 -w0 | tr -dc 'A-Za-z0-9')
    done
    printf '%s' "${text:0:$1}"
}
value_of() {
    sed -n "s/^$1=//p" "$2" | tail -n 1
}
# Replaces (or appends) name=value lines; the values reach awk through its environment,
# never its command line.
set_values() {
    local target=$1 tmp
    shift
    tmp=$(mktemp "$target.XXXXXX")
    KVT_SET="$*" awk '
        BEGIN { n = split(ENVIRON["KVT_SET"], names, " ");
                for (i = 1; i <= n; i++) want[names[i]] = ENVIRON["KVT_NEW_" names[i]] }
        { split($0, kv, "="); if (kv[1] in want) { print kv[1] "=" want[kv[1]]; done[kv[1]] = 1 } else print }
        END { for (k in want) if (!(k in done)) print k "=" want[k] }' "$target" >"$tmp"
    chmod 600 "$tmp"
    mv -f "$tmp" "$target"
}

umask 077
mkdir -p "$(dirname "$file")"
triple_des=(TRIPLE_DES_KEY_TEXT TRIPLE_DES_KEY_MASK TRIPLE_DES_KEY_LITERAL)
new_file=0
if [ ! -e "$file" ]; then
    install -m 600 "$example" "$file"
    new_file=1
fi

names=()
secret=$(value_of PARAM_STORE_SECRET "$file")
if [ -z "$secret" ] || [ "$secret" = "$(value_of PARAM_STORE_SECRET "$example")" ]; then
    export KVT_NEW_PARAM_STORE_SECRET
    KVT_NEW_PARAM_STORE_SECRET=$(random_text 48)
    names+=(PARAM_STORE_SECRET)
fi
published_3des=1
for name in "${triple_des[@]}"; do
    [ "$(value_of "$name" "$file")" = "$(value_of "$name" "$example")" ] || published_3des=0
done
if [ "$published_3des" = 1 ]; then
    if [ "$new_file" = 1 ] || [ "$journal_key" = 1 ]; then
        export KVT_NEW_TRIPLE_DES_KEY_TEXT KVT_NEW_TRIPLE_DES_KEY_MASK KVT_NEW_TRIPLE_DES_KEY_LITERAL
        KVT_NEW_TRIPLE_DES_KEY_TEXT=$(random_text 60)
        # Every mask byte 00: each character of the text is kept.
        KVT_NEW_TRIPLE_DES_KEY_MASK=$(printf '00%.0s' $(seq 60))
        KVT_NEW_TRIPLE_DES_KEY_LITERAL=$(random_text 16)
        names+=("${triple_des[@]}")
    else
        echo "make-keys: $file keeps the published development 3DES key parts; replace them with" \
             "--journal-key once the server has stopped with no reversal queued" >&2
    fi
fi
if [ "${#names[@]}" -gt 0 ]; then
    set_values "$file" "${names[@]}"
    echo "make-keys: fresh ${names[*]} in $file"
else
    echo "make-keys: $file already holds this installation's own secrets"
fi
chmod 600 "$file"
if [ -n "$owner" ]; then
    chown "$owner:" "$file"
fi
