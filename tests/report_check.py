#!/usr/bin/env python3
"""report_check.py SCHEMA FILE: checks a file of vup run reports.
report_check.py --events SCHEMA FILE: checks a file of vup's events, one
per line, against their schema, and prints each event's name.

Every line must be one whole JSON object, valid against the schema, with
its times in order. Prints one summary line per report on standard output
(what the tests compare): result code, exit status, signal, phases with
their status bytes, images sent, script lines and answers, the modem
code's SHA-256, the XOFFs received, who acted on them, and why the run failed ("-" for none),
separated by tabs; the faults go to standard error, and the exit
status is 1 when there is one.
"""
import json
import sys

import jsonschema


def summary(report):
    phases = []
    for phase in report["phases"]:
        name = phase["phase"]
        if "command" in phase:
            name += "/%d" % phase["command"]
        phases.append(name + ":" + ",".join(str(byte) for byte in phase["status"]))
    images = []
    for image in report["images"]:
        images.append("%s=%d/%d%s" % (image["name"], image["sent"], image["size"], "/whole" if image["whole"] else ""))
    script = report["config_script"]
    return "\t".join([
        "%d" % report["result"]["code"],
        "%d" % report["result"]["exit"],
        report["signal"] or "-",
        " ".join(phases),
        " ".join(images),
        "-" if script is None else json.dumps([[line["line"], line["answer"]] for line in script["lines"]]),
        report["images"][1]["sha256"],
        "%d" % report["flow_control"]["xoffs"],
        report["flow_control"]["xoff_actor"] or "-",
        report["result"]["why"] or "-",
    ])


def order_faults(report):
    faults = []
    if report["start"] > report["end"]:
        faults.append("the run ends before it starts")
    last = report["start"]
    for phase in report["phases"]:
        if not last <= phase["start"] <= phase["end"] <= report["end"]:
            faults.append("phase %s out of order" % phase["phase"])
        last = phase["end"]
    return faults


def main():
    arguments = sys.argv[1:]
    events = arguments[:1] == ["--events"]
    if events:
        arguments = arguments[1:]
    schema_path, report_path = arguments[0], arguments[1]
    with open(schema_path, encoding="utf-8") as file:
        schema = json.load(file)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    with open(report_path, "rb") as file:
        data = file.read()
    faults = 0
    if data and not data.endswith(b"\n"):
        print("%s: the last report has no newline" % report_path, file=sys.stderr)
        faults += 1
    for number, raw in enumerate(data.splitlines(), 1):
        try:
            report = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            print("%s:%d: not JSON: %s" % (report_path, number, error), file=sys.stderr)
            faults += 1
            continue
        errors = [("/".join(str(part) for part in error.path) or "(top)") + ": " + error.message
                  for error in validator.iter_errors(report)]
        if not errors and not events:
            errors = order_faults(report)
        for error in errors:
            print("%s:%d: %s" % (report_path, number, error), file=sys.stderr)
        faults += len(errors)
        if not errors:
            print(report["event"] if events else summary(report))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
