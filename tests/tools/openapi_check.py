#!/usr/bin/python3
"""Checks JSON bodies against the served OpenAPI document, the one checker every test uses.

Bodies are validated by the Draft 2020-12 validator against the schema the document gives,
with every reference resolved inside the document and the formats `uuid`, `int32` and `int64`
asserted (a value out of the integer range, or a text that is not a UUID, fails).

    openapi_check.py component DOC NAME BODY [--list]
        BODY validated against the component NAME (an array of it with --list).
    openapi_check.py answer DOC OPERATION STATUS BODY [CONTENT_TYPE]
        BODY judged as the answer of the operation with that status, as the contract sweep
        judges a live answer (CONTENT_TYPE defaults to application/json).
    openapi_check.py components DOC LIST
        Each line "NAME<TAB>BODY" of LIST judged as `component` judges it (NAME ending in "[]"
        for an array of the component), each failure led by its BODY: many bodies for one load
        of the document.
    openapi_check.py samples DOC SAMPLES
        Each line "Name<TAB>json" validated against its component, and every member the body
        writes must be one the component declares (through allOf too).

Each prints "valid" (or "checked" for samples) and exits 0, or prints one line per failure,
naming the operation or component, the status and the JSON path, and exits 1.
"""
import json
import sys
import uuid

from jsonschema import Draft202012Validator, FormatChecker, RefResolver

# The statuses the front may give any route before or beside its handler: a missing
# credential, the request time-out and a full worker queue. Their bodies are error bodies.
FRONT_STATUSES = {"401", "408", "503"}

INT_RANGES = {"int32": (-(2**31), 2**31 - 1), "int64": (-(2**63), 2**63 - 1)}


def format_checker():
    checker = FormatChecker(formats=())

    @checker.checks("uuid")
    def is_uuid(instance):
        if not isinstance(instance, str):
            return True
        try:
            return len(instance) == 36 and str(uuid.UUID(instance)) == instance.lower()
        except ValueError:
            return False

    def in_range(low, high):
        def check(instance):
            if isinstance(instance, bool) or not isinstance(instance, (int, float)):
                return True
            if isinstance(instance, float) and not instance.is_integer():
                return True  # the type keyword refuses it
            return low <= instance <= high

        return check

    for name, (low, high) in INT_RANGES.items():
        checker.checks(name)(in_range(low, high))
    return checker


def json_path(error):
    path = "$"
    for part in error.absolute_path:
        path += f"[{part}]" if isinstance(part, int) else f".{part}"
    return path


def is_json_type(content_type):
    media = (content_type or "").split(";", 1)[0].strip().lower()
    return media == "application/json"


class Contract:
    def __init__(self, document):
        self.document = document
        self.resolver = RefResolver.from_schema(document)
        self.checker = format_checker()
        self.operations = {}
        for path, item in document["paths"].items():
            for method, operation in item.items():
                if method != "parameters":
                    self.operations[operation["operationId"]] = (method.upper(), path, operation)

    def schema_failures(self, schema, instance, label):
        validator = Draft202012Validator(
            schema, resolver=self.resolver, format_checker=self.checker
        )
        errors = sorted(validator.iter_errors(instance), key=lambda e: list(e.absolute_path))
        return [f"{label} {json_path(e)}: {e.message}" for e in errors]

    def component_failures(self, name, instance, as_list=False):
        if name not in self.document["components"]["schemas"]:
            return [f"{name}: no such component"]
        schema = {"$ref": "#/components/schemas/" + name}
        if as_list:
            schema = {"type": "array", "items": schema}
        return self.schema_failures(schema, instance, name)

    def answer_failures(self, operation_id, status, content_type, body):
        """The failures of one answer; an empty list when the contract holds."""
        if operation_id not in self.operations:
            return [f"{operation_id}: no such operation"]
        status = str(status)
        label = f"{operation_id} {status}"
        responses = self.operations[operation_id][2]["responses"]
        response = responses.get(status)
        if response is None:
            if not is_json_type(content_type):
                return []
            if status not in FRONT_STATUSES:
                return [f"{label}: a JSON answer with a status the operation does not document"]
            schema = {"$ref": "#/components/schemas/ErrorResponse"}
        else:
            content = response.get("content") or {}
            if "application/json" not in content:
                return []
            if not is_json_type(content_type):
                return [f"{label}: documented as application/json, served as {content_type!r}"]
            schema = content["application/json"].get("schema", {})
        try:
            instance = json.loads(body)
        except ValueError as error:
            return [f"{label} $: not JSON ({error})"]
        return self.schema_failures(schema, instance, label)

    def header_failures(self, operation_id, status, headers):
        """The failures of an answer's headers against the ones its response documents: each
        must be there, and its value (read as an integer where the schema says so) valid."""
        response = self.operations[operation_id][2]["responses"].get(str(status)) or {}
        failures = []
        for name, header in (response.get("headers") or {}).items():
            label = f"{operation_id} {status} header {name}"
            value = headers.get(name)
            if value is None:
                failures.append(f"{label}: documented, not sent")
                continue
            schema = header.get("schema", {})
            if schema.get("type") == "integer":
                try:
                    value = int(value, 10)
                except ValueError:
                    failures.append(f"{label}: {value!r} is not an integer")
                    continue
            failures += self.schema_failures(schema, value, label)
        return failures

    def declared_properties(self, name):
        schema = self.document["components"]["schemas"][name]
        found = set(schema.get("properties", {}))
        for member in schema.get("allOf", []):
            if "$ref" in member:
                found |= self.declared_properties(member["$ref"].split("/")[-1])
            found |= set(member.get("properties", {}))
        return found


def load(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def report(failures, ok_word):
    for failure in failures:
        print(failure)
    if not failures:
        print(ok_word)
    return 1 if failures else 0


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    mode, contract = argv[1], Contract(load(argv[2]))
    if mode == "component" and len(argv) in (5, 6):
        as_list = len(argv) == 6 and argv[5] == "--list"
        return report(contract.component_failures(argv[3], load(argv[4]), as_list), "valid")
    if mode == "answer" and len(argv) in (6, 7):
        with open(argv[5], "rb") as file:
            body = file.read()
        content_type = argv[6] if len(argv) == 7 else "application/json"
        return report(contract.answer_failures(argv[3], argv[4], content_type, body), "valid")
    if mode == "components" and len(argv) == 4:
        failures = []
        with open(argv[3], encoding="utf-8") as file:
            for line in file:
                name, body = line.rstrip("\n").split("\t", 1)
                as_list = name.endswith("[]")
                found = contract.component_failures(name.removesuffix("[]"), load(body), as_list)
                failures += [f"{body}: {failure}" for failure in found]
        return report(failures, "valid")
    if mode == "samples" and len(argv) == 4:
        failures = []
        with open(argv[3], encoding="utf-8") as file:
            for line in file:
                name, body = line.rstrip("\n").split("\t", 1)
                instance = json.loads(body)
                failures += contract.component_failures(name, instance)
                if isinstance(instance, dict):
                    for extra in sorted(set(instance) - contract.declared_properties(name)):
                        failures.append(f"{name} undeclared member {extra}")
        return report(failures, "checked")
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
