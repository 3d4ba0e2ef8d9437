#!/usr/bin/python3
"""Parses an OpenMetrics text with the Prometheus Python client's strict
OpenMetrics parser and prints its samples, one a line:

  NAME{LABEL="VALUE",...}<TAB>TYPE<TAB>VALUE

labels sorted by name and their values escaped as the exposition formats
escape them, the family's type, the value as Python prints a float.  Exit
status 1 with the parser's complaint on stderr when the text is not valid
OpenMetrics.
"""
import sys

from prometheus_client.openmetrics.parser import text_string_to_metric_families


def escape(value):
    return value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    try:
        families = list(text_string_to_metric_families(text))
    except Exception as error:  # the parser raises ValueError and others
        print("not OpenMetrics: %s" % error, file=sys.stderr)
        sys.exit(1)
    for family in families:
        for sample in family.samples:
            labels = ",".join('%s="%s"' % (k, escape(v)) for k, v in sorted(sample.labels.items()))
            name = sample.name + ("{%s}" % labels if labels else "")
            print("%s\t%s\t%r" % (name, family.type, float(sample.value)))


main()
