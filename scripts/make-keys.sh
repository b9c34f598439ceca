#!/usr/bin/env bash
# Gives an installation its own secrets in its key settings file:
#   make-keys.sh [--param-secret] [--journal-key] [keys.conf] [owner]
# A missing file is made from keys.conf.example with a fresh PARAM_STORE_SECRET and
# fresh 3DES key parts (the login and service key parts stay the example's: enter the
# ones of the lanes' software and of OLMS). In an existing file a missing or published
# PARAM_STORE_SECRET is replaced; any other key settings stay as they are unless asked:
#   --param-secret  a fresh PARAM_STORE_SECRET (the merchant parameters in the state
#                   folder no longer open and are downloaded again at the next start)
#   --journal-key   fresh 3DES key parts (the journals sealed with the old ones, and
#                   the reversals queued in them, no longer open): only after the
#                   server has stopped cleanly with no reversal queued
# Nothing secret is printed. The file ends up 0600, owned by the owner when one is
# given. It runs from a source tree (scripts/) or an installation (bin/) alike.
set -euo pipefail
me=$0
here=$(cd "$(dirname "$0")" && pwd)
example=
for candidate in "$here/../share/corvanta/keys.conf.example" "$here/../deploy/keys.conf.example"; do
    if [ -f "$candidate" ]; then
        example=$candidate
        break
    fi
done
[ -n "$example" ] || { echo "make-keys: keys.conf.example is neither in $here/../share/corvanta nor in $here/../deploy" >&2; exit 1; }

param_secret=0
journal_key=0
while [ $# -gt 0 ]; do
    case "$1" in
        --param-secret) param_secret=1 ;;
        --journal-key) journal_key=1 ;;
        -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
        --*) echo "make-keys: unknown option $1 (see $me --help)" >&2; exit 2 ;;
        *) break ;;
    esac
    shift
done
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
said=()
secret=$(value_of PARAM_STORE_SECRET "$file")
if [ "$param_secret" = 1 ] || [ -z "$secret" ] || [ "$secret" = "$(value_of PARAM_STORE_SECRET "$example")" ]; then
    export KVT_NEW_PARAM_STORE_SECRET
    KVT_NEW_PARAM_STORE_SECRET=$(random_text 48)
    names+=(PARAM_STORE_SECRET)
    [ "$new_file" = 1 ] || said+=("the merchant parameters stored under the old PARAM_STORE_SECRET are downloaded again at the next start")
else
    said+=("keeps its own PARAM_STORE_SECRET ($me --param-secret $file replaces it)")
fi
published_3des=1
for name in "${triple_des[@]}"; do
    [ "$(value_of "$name" "$file")" = "$(value_of "$name" "$example")" ] || published_3des=0
done
if [ "$new_file" = 1 ] || [ "$journal_key" = 1 ]; then
    export KVT_NEW_TRIPLE_DES_KEY_TEXT KVT_NEW_TRIPLE_DES_KEY_MASK KVT_NEW_TRIPLE_DES_KEY_LITERAL
    KVT_NEW_TRIPLE_DES_KEY_TEXT=$(random_text 60)
    # Every mask byte 00: each character of the text is kept.
    KVT_NEW_TRIPLE_DES_KEY_MASK=$(printf '00%.0s' $(seq 60))
    KVT_NEW_TRIPLE_DES_KEY_LITERAL=$(random_text 16)
    names+=("${triple_des[@]}")
    [ "$new_file" = 1 ] || said+=("journals sealed with the old 3DES key parts no longer open")
elif [ "$published_3des" = 1 ]; then
    echo "make-keys: $file keeps the published development 3DES key parts; once the server has stopped" \
         "with no reversal queued, $me --journal-key $file replaces them" >&2
else
    said+=("keeps its own 3DES key parts (once the server has stopped with no reversal queued, $me --journal-key $file replaces them)")
fi
if [ "${#names[@]}" -gt 0 ]; then
    set_values "$file" "${names[@]}"
    echo "make-keys: fresh ${names[*]} in $file"
fi
for line in "${said[@]}"; do
    echo "make-keys: $file: $line"
done
chmod 600 "$file"
if [ -n "$owner" ]; then
    chown "$owner:" "$file"
fi
