#!/bin/sh
# What the guest's page sends (rows.js): kept in /tmp/browser-ROW.out, one
# "key=value" line each, for the guest's script to read.
row=$(echo "$QUERY_STRING" | sed -n 's/^row=\([A-Za-z0-9-]*\).*$/\1/p')
head -c "${CONTENT_LENGTH:-0}" >>"/tmp/browser-$row.out"
printf 'Content-Type: text/plain\r\n\r\nkept\n'
