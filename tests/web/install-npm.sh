#!/usr/bin/env bash
# Installs the browser tests' npm packages (puppeteer-core, which drives the
# system's Chromium and downloads no browser of its own) into
# tests/web/node_modules, exactly as package-lock.json gives them. Idempotent:
# when the installed tree matches the lock file it asks npm nothing.
set -euo pipefail
cd "$(dirname "$0")"
installed=node_modules/.package-lock.json
if [ -f "$installed" ] && node -e '
  const want = require("./package-lock.json").packages, have = require("./'"$installed"'").packages;
  for (const [path, p] of Object.entries(want))
    if (path && (!have[path] || have[path].version !== p.version)) process.exit(1);
' 2>/dev/null; then
  exit 0
fi
echo "install-npm: installing the browser tests' packages into tests/web/node_modules"
# --ignore-scripts: no package may run an install step (none needs one).
timeout 600 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
