"""Reads one written text form with the standard parser of its kind and
compares the texts it holds with the expected ones.

usage: parse_forms.py FORM DOCUMENT EXPECTED_JSON [FORM DOCUMENT EXPECTED_JSON ...]
FORM is json, rawjson, xml, xhtml or html. EXPECTED_JSON holds a list of
texts: one per span (json, rawjson, html, xhtml) or per line (xml). Prints
"ok" and exits 0 when every document parses and matches.
"""
import base64
import html.parser
import json
import re
import sys
import xml.etree.ElementTree as ET

SAFE_FAMILY = re.compile(r"^[A-Za-z0-9 \-_+.,\u00a0-\U0010ffff]*$")
STYLE = re.compile(r"^font-family:(.*?);font-size:[0-9.\-]+pt;color:#[0-9a-f]{6}"
                   r"(;font-weight:bold)?(;font-style:italic)?$")


def check_style(style):
    m = STYLE.match(style)
    if not m:
        raise ValueError("unexpected span style: %r" % style)
    if not SAFE_FAMILY.match(m.group(1)):
        raise ValueError("unsafe font family: %r" % m.group(1))


def from_json(text):
    doc = json.loads(text)
    texts = []
    for block in doc["blocks"]:
        if block["type"] == 1:
            data = base64.b64decode(block["image"], validate=True)
            if len(data) != block["size"]:
                raise ValueError("image size mismatch")
            continue
        for line in block["lines"]:
            for span in line["spans"]:
                if "chars" in span:
                    texts.append("".join(c["c"] for c in span["chars"]))
                else:
                    texts.append(span["text"])
    return texts


def from_xml(text):
    root = ET.fromstring(text.encode("utf-8"))
    if root.tag != "page":
        raise ValueError("root is %r" % root.tag)
    return [line.get("text") for line in root.iter("line")]


def from_xhtml(text):
    root = ET.fromstring(text.encode("utf-8"))
    texts = []
    for span in root.iter("span"):
        check_style(span.get("style"))
        texts.append("".join(span.itertext()))
    return texts


class Collector(html.parser.HTMLParser):
    ALLOWED = {"div", "p", "span", "img"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.texts = []

    def handle_starttag(self, tag, attrs):
        if tag not in self.ALLOWED:
            raise ValueError("unexpected tag %r" % tag)
        if tag == "span":
            check_style(dict(attrs)["style"])
            self.texts.append("")
        if tag != "img":
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        if tag != "img":
            raise ValueError("unexpected empty tag %r" % tag)

    def handle_endtag(self, tag):
        if not self.stack or self.stack.pop() != tag:
            raise ValueError("unbalanced </%s>" % tag)

    def handle_data(self, data):
        if self.stack and self.stack[-1] == "span":
            self.texts[-1] += data
        elif data.strip():
            raise ValueError("text outside a span: %r" % data)

    def handle_comment(self, data):
        raise ValueError("unexpected comment")

    def unknown_decl(self, data):
        raise ValueError("unexpected declaration")


def from_html(text):
    c = Collector()
    c.feed(text)
    c.close()
    if c.stack:
        raise ValueError("unclosed %r" % c.stack)
    return c.texts


def check(form, doc_path, expected_path):
    with open(doc_path, encoding="utf-8") as f:
        text = f.read()
    with open(expected_path, encoding="utf-8") as f:
        expected = json.load(f)
    reader = {"json": from_json, "rawjson": from_json, "xml": from_xml, "xhtml": from_xhtml, "html": from_html}[form]
    got = reader(text)
    if got != expected:
        raise ValueError("%s mismatch:\n got      %r\n expected %r" % (doc_path, got, expected))


def main():
    args = sys.argv[1:]
    if not args or len(args) % 3:
        print(__doc__)
        return 2
    for i in range(0, len(args), 3):
        try:
            check(*args[i:i + 3])
        except Exception as e:  # report which document failed
            print("%s: %s: %s" % (args[i + 1], type(e).__name__, e))
            return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
