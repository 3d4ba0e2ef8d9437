#!/usr/bin/python3
"""Checks an availability report page of Quillmere and prints what it shows.

  check_report_html.py FILE

Fails (exit status 1, the reason on stderr) when the page is not strict
UTF-8, is not well-formed (it is parsed as XML), holds a script, an element
or attribute that fetches anything from elsewhere, or lacks the two switches
and their maps.  Otherwise prints:

  title: TITLE
  row: NAME|ADDRESS|AVAILABILITY|OUTAGES   one per row of the figures table
  maps: N                                  heatmap tables (of each kind)
  cells: CLASS=COUNT ...                   heatmap cells by colour class
"""
import collections
import sys
import xml.etree.ElementTree as ElementTree


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def text_of(element):
    return "".join(element.itertext())


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    try:
        raw.decode("utf-8", errors="strict")
    except UnicodeDecodeError as error:
        fail("not UTF-8: %s" % error)
    if not raw.startswith(b"<!DOCTYPE html>\n"):
        fail("no HTML doctype")
    try:
        root = ElementTree.fromstring(raw)
    except ElementTree.ParseError as error:
        fail("not well-formed: %s" % error)
    for element in root.iter():
        if element.tag in ("script", "link", "img", "iframe", "object", "embed", "base"):
            fail("<%s> in the page" % element.tag)
        for name, value in element.attrib.items():
            if name in ("src", "href", "srcset", "action") or name.startswith("on"):
                fail("attribute %s=%r" % (name, value))
    style = text_of(root.find("head/style"))
    for outside in ("url(", "@import"):
        if outside in style:
            fail("the style fetches: %s" % outside)
    print("title: " + text_of(root.find("head/title")))
    table = root.find(".//table[@class='figures']")
    for row in table.iter("tr"):
        cells = [text_of(c) for c in row if c.tag == "td"]
        if cells:
            print("row: " + "|".join([cells[0], cells[1], cells[2], cells[3]]))
    switches = [i.get("id") for i in root.iter("input") if i.get("type") == "radio"]
    if switches != ["show-availability", "show-p95"]:
        fail("switches %r" % switches)
    maps = collections.Counter(t.get("class") for t in root.iter("table") if "heat" in t.get("class", ""))
    if maps["heat availability"] != maps["heat p95"]:
        fail("maps %r" % maps)
    print("maps: %d" % maps["heat availability"])
    cells = collections.Counter(td.get("class") for t in root.iter("table")
                                if "heat" in t.get("class", "") for td in t.iter("td"))
    print("cells: " + " ".join("%s=%d" % (k, cells[k]) for k in sorted(cells)))


main()
