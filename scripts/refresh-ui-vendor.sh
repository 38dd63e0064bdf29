#!/usr/bin/env bash
# Refreshes the npm libraries that the web client uses, vendored under ui/vendor/ with their
# licences. The build never runs this: it embeds the committed copies. Needs npm and the
# registry; change a version below, run it, look at the diff, commit.
set -euo pipefail
cd "$(dirname "$0")/.."

PREACT=11.3.0
HTM=3.1.1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent "preact@$PREACT" "htm@$HTM" >/dev/null)
mkdir -p "$tmp/preact" "$tmp/htm"
tar -xzf "$tmp/preact-$PREACT.tgz" -C "$tmp/preact" --strip-components=1
tar -xzf "$tmp/htm-$HTM.tgz" -C "$tmp/htm" --strip-components=1

out=ui/vendor
rm -rf "$out"
mkdir -p "$out"
# Source-map comments point at files that are not shipped; the bare "preact" import of the
# hooks becomes the vendored file, as the browser resolves only relative paths here.
strip_map() { sed -e 's|//# sourceMappingURL=.*$||' "$1"; }
strip_map "$tmp/preact/dist/preact.mjs" >"$out/preact.js"
strip_map "$tmp/preact/hooks/dist/hooks.mjs" | sed -e 's|from"preact"|from"./preact.js"|g' >"$out/hooks.js"
strip_map "$tmp/htm/dist/htm.module.js" >"$out/htm.js"
cp "$tmp/preact/LICENSE" "$out/LICENSE.preact"
cp "$tmp/htm/LICENSE" "$out/LICENSE.htm"
cat >"$out/VERSIONS" <<V
preact $PREACT MIT
htm $HTM Apache-2.0
V
if grep -q 'from"preact"' "$out/hooks.js"; then echo "hooks.js still imports a bare name" >&2; exit 1; fi
echo "vendored: preact $PREACT, htm $HTM"
