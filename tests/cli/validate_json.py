#!/usr/bin/python3
"""Validates the JSON document on standard input against the schema named on
the command line. Exit 0 and no output when it is valid; exit 1 with every
error, one per line, when it is not."""
import json
import sys

import jsonschema


def main() -> int:
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    try:
        document = json.load(sys.stdin)
    except json.JSONDecodeError as e:
        print(f"not JSON: {e}")
        return 1
    errors = sorted(jsonschema.Draft202012Validator(schema).iter_errors(document), key=lambda e: list(e.path))
    for e in errors:
        print(f"{'/'.join(str(p) for p in e.path) or '(document)'}: {e.message}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
