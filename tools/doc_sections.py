"""Generated sections of documentation files, kept in step by a test.

A section lies between two marker lines, "<!-- KIND:NAME begin -->" and
"<!-- KIND:NAME end -->" in Markdown, or '.\\" KIND:NAME begin' and
'.\\" KIND:NAME end' (roff comments) in a manual page; a generator makes
everything between them from figure files, so that a page never drifts from
the measurements. update() rewrites the sections of a list of files, or
with check set only names the files whose sections differ and answers 1
(each generator's CTest test runs it that way)."""
import sys


def read_figures(path):
    """The rows of a figure file (tab-separated, a header line first, "#"
    lines and blank lines skipped) as dicts of the header's names."""
    rows, header = [], None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cells = line.split("\t")
            if header is None:
                header = cells
            else:
                rows.append(dict(zip(header, cells)))
    return rows

_STYLES = (("<!-- %s:%s begin -->", "<!-- %s:%s end -->"), ('.\\" %s:%s begin', '.\\" %s:%s end'))


def rewrite(text, kind, makers, path):
    """text with every section of kind that makers (name -> function giving
    the section's text) can make, made afresh."""
    for name, make in makers.items():
        for begin_form, end_form in _STYLES:
            begin, end = begin_form % (kind, name), end_form % (kind, name)
            i = text.find(begin)
            if i < 0:
                continue
            j = text.find(end, i)
            if j < 0:
                sys.exit("%s: %s without %s" % (path, begin, end))
            text = text[:i + len(begin)] + "\n" + make() + "\n" + text[j:]
    return text


def update(paths, kind, makers, check, source, command):
    """Rewrites (or with check, compares) the sections in paths; source
    names the figure files and command the command that regenerates."""
    stale = []
    for path in paths:
        with open(path) as f:
            text = f.read()
        new = rewrite(text, kind, makers, path)
        if new != text:
            stale.append(path)
            if not check:
                with open(path, "w") as f:
                    f.write(new)
    if check and stale:
        print("%s sections differ from %s in: %s\nrun: %s" % (kind, source, ", ".join(stale), command))
        return 1
    return 0
