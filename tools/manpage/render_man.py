#!/usr/bin/env python3
"""Turns a man page source (a small Markdown-like format) into roff.

    python3 tools/manpage/render_man.py [--version V] SOURCE.md OUT.1
    python3 tools/manpage/render_man.py --list-options SOURCE.md

The source format, one construct per line kind:

    # name(1) - one-line summary        the title line, first in the file
    ## SECTION                          a section (.SH)
    ### Subsection                      a subsection (.SS)
    * term                              a list item: the term, e.g. `-q`, `--quality`=*n*
      indented text                     ... and its description (two spaces or more)
        code                            four spaces outside a list item: a literal block
    text                                paragraph text; a blank line ends a paragraph

Inside text: **bold**, *italic*, `literal` (printed bold). Everything else is
copied as it stands; roff's special characters are escaped.

--list-options prints the options that the terms of the OPTIONS section name
(one per line), for the test that keeps the page in step with the usage text.
"""
import re
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z0-9][A-Za-z0-9-]*)")


def escape(text):
    text = text.replace("\\", "\\e")
    return text


def inline(text):
    """Inline markup to roff font changes; hyphens in literals become \\-."""
    out = []
    pos = 0
    pattern = re.compile(r"\*\*(.+?)\*\*|`([^`]+)`|\*(.+?)\*")
    for m in pattern.finditer(text):
        out.append(escape(text[pos:m.start()]))
        if m.group(1) is not None:
            out.append("\\fB" + escape(m.group(1)).replace("-", "\\-") + "\\fR")
        elif m.group(2) is not None:
            out.append("\\fB" + escape(m.group(2)).replace("-", "\\-") + "\\fR")
        else:
            out.append("\\fI" + escape(m.group(3)) + "\\fR")
        pos = m.end()
    out.append(escape(text[pos:]))
    return "".join(out)


def text_line(text):
    """One line of running text; a leading . or ' would be a roff request."""
    line = inline(text)
    return "\\&" + line if line[:1] in (".", "'") else line


def parse(source):
    """The page as a list of blocks: (kind, payload)."""
    lines = source.splitlines()
    if not lines or not lines[0].startswith("# "):
        raise ValueError("the first line must be the title: # name(section) - summary")
    title = re.match(r"# (\S+)\((\w+)\) - (.+)$", lines[0])
    if not title:
        raise ValueError("title line not of the form: # name(section) - summary")
    blocks = [("title", title.groups())]
    i = 1
    paragraph = []

    def end_paragraph():
        if paragraph:
            blocks.append(("para", list(paragraph)))
            paragraph.clear()

    while i < len(lines):
        line = lines[i]
        if not line.strip():
            end_paragraph()
            i += 1
        elif line.startswith("### "):
            end_paragraph()
            blocks.append(("subsection", line[4:].strip()))
            i += 1
        elif line.startswith("## "):
            end_paragraph()
            blocks.append(("section", line[3:].strip()))
            i += 1
        elif line.startswith("* "):
            end_paragraph()
            term = line[2:].strip()
            body = []  # paragraphs of the description
            current = []
            i += 1
            while i < len(lines) and (lines[i].startswith("  ") or not lines[i].strip()):
                if not lines[i].strip():
                    # A blank line inside an item separates its paragraphs,
                    # unless the item ends here.
                    j = i
                    while j < len(lines) and not lines[j].strip():
                        j += 1
                    if j >= len(lines) or not lines[j].startswith("  "):
                        break
                    if current:
                        body.append(current)
                        current = []
                else:
                    current.append(lines[i].strip())
                i += 1
            if current:
                body.append(current)
            blocks.append(("item", (term, body)))
        elif line.startswith("    "):
            end_paragraph()
            code = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                code.append(lines[i][4:])
                i += 1
            while code and not code[-1].strip():
                code.pop()
            blocks.append(("code", code))
        else:
            paragraph.append(line.strip())
            i += 1
    end_paragraph()
    return blocks


def render(blocks, version):
    name, section, summary = blocks[0][1]
    out = [
        '.\\" Generated from the source by tools/manpage/render_man.py; edit the source.',
        '.TH "%s" "%s" "" "%s %s" "User Commands"' % (name.upper(), section, name, version),
        ".SH NAME",
        "%s \\- %s" % (escape(name).replace("-", "\\-"), inline(summary)),
    ]
    for kind, payload in blocks[1:]:
        if kind == "section":
            out.append('.SH "%s"' % payload.upper())
        elif kind == "subsection":
            out.append('.SS "%s"' % payload)
        elif kind == "para":
            out.append(".PP")
            out.extend(text_line(t) for t in payload)
        elif kind == "item":
            term, body = payload
            out.append(".TP")
            out.append(text_line(term))
            for n, para in enumerate(body):
                if n:
                    out.append(".IP")
                out.extend(text_line(t) for t in para)
        elif kind == "code":
            out.append(".PP")
            out.append(".RS 4")
            out.append(".nf")
            out.extend("\\&" + escape(t) for t in payload)
            out.append(".fi")
            out.append(".RE")
    return "\n".join(out) + "\n"


def options_of(blocks):
    """The options named by the terms of the OPTIONS section, in order."""
    found = []
    in_options = False
    for kind, payload in blocks:
        if kind == "section":
            in_options = payload.upper() == "OPTIONS"
        elif kind == "item" and in_options:
            term = payload[0].replace("`", "").replace("*", "")
            for option in OPTION.findall(term):
                if option not in found:
                    found.append(option)
    return found


def main(argv):
    if len(argv) == 3 and argv[1] == "--list-options":
        with open(argv[2], encoding="utf-8") as f:
            print("\n".join(options_of(parse(f.read()))))
        return 0
    version = ""
    if len(argv) > 2 and argv[1] == "--version":
        version = argv[2]
        argv = argv[:1] + argv[3:]
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        try:
            blocks = parse(f.read())
        except ValueError as e:
            sys.stderr.write("%s: %s\n" % (argv[1], e))
            return 1
    with open(argv[2], "w", encoding="utf-8") as f:
        f.write(render(blocks, version))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
