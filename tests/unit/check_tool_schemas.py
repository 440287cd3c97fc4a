"""Checks the MCP tools' input schemas with a Draft 2020-12 validator.

Reads one JSON file: {"schemas": {tool: schema}, "instances": [[tool, arguments, valid], ...]}.
Every schema must be a valid Draft 2020-12 schema, and each instance must be
accepted or refused as stated. Prints one line per failure; exit status 1 then.
"""

import json
import sys

from jsonschema import Draft202012Validator
from jsonschema.exceptions import SchemaError


def main(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    failures = []
    validators = {}
    for tool, schema in data["schemas"].items():
        try:
            Draft202012Validator.check_schema(schema)
        except SchemaError as e:
            failures.append("%s: invalid schema: %s" % (tool, e.message))
            continue
        validators[tool] = Draft202012Validator(schema)
    for tool, arguments, valid in data["instances"]:
        if tool not in validators:
            failures.append("%s: no valid schema" % tool)
            continue
        accepted = validators[tool].is_valid(arguments)
        if accepted != valid:
            failures.append("%s: %s is %s by the schema" % (tool, json.dumps(arguments),
                                                            "accepted" if accepted else "refused"))
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
