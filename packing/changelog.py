"""One version's section of CHANGELOG.md, for the Debian package's changelog and the release notes.

The changelog is Markdown (read by markdown-it-py, CommonMark): a title, then one section per
version, `## [VERSION] - YYYY-MM-DD` (`## [Unreleased]` may stand without a date), each written as
paragraphs, `###` headings and lists of one level."""

import datetime
import re
import textwrap

from markdown_it import MarkdownIt

from .errors import Stop

HEADING = re.compile(r"\[(?P<version>[^\]\s]+)\](?: - (?P<date>\d{4}-\d{2}-\d{2}))?")
# Debian's changelog lines, as lintian holds them.
WIDTH = 80


class ChangelogError(Stop):
    """What is wrong with the changelog, and where."""


class Section:
    def __init__(self, version, date, notes, blocks):
        self.version = version
        self.date = date
        # The Markdown below the heading, as written.
        self.notes = notes
        # ("heading" | "paragraph" | "item", text with its white space made single, line).
        self.blocks = blocks


def _text(token):
    return " ".join(token.content.split())


def read_section(path, version, dated=True, optional=False):
    """VERSION's section of the changelog at PATH; stops, naming what is wrong, where it is.
    Without DATED, the section may go without a date, as `## [Unreleased]` does; an OPTIONAL one
    that is not there is None."""
    try:
        with open(path, encoding="utf-8") as file:
            source = file.read()
    except OSError as error:
        raise ChangelogError(f"cannot read the changelog: {error}") from error
    lines = source.splitlines()
    tokens = MarkdownIt("commonmark").parse(source)
    sections = []
    for index, token in enumerate(tokens):
        if token.type != "heading_open" or token.tag != "h2":
            continue
        line = token.map[0] + 1
        heading = HEADING.fullmatch(_text(tokens[index + 1]))
        if not heading:
            raise ChangelogError(f"{path}:{line}: the heading '{_text(tokens[index + 1])}' is not "
                                 "'## [VERSION] - YYYY-MM-DD'")
        if any(s[0] == heading["version"] for s in sections):
            raise ChangelogError(f"{path}:{line}: a second section for {heading['version']}")
        sections.append((heading["version"], heading["date"], index, line))
    found = [s for s in sections if s[0] == version]
    if not found and optional:
        return None
    if not found:
        raise ChangelogError(f"{path} has no section for version {version}: write what "
                             f"{version} brings to the people who run, install or package it "
                             f"under '## [{version}] - YYYY-MM-DD', newest first")
    _, date, start, line = found[0]
    if date is None and dated:
        raise ChangelogError(f"{path}:{line}: the section for {version} has no date "
                             f"('## [{version}] - YYYY-MM-DD')")
    try:
        date = date and datetime.date.fromisoformat(date)
    except ValueError as error:
        raise ChangelogError(f"{path}:{line}: the date of {version}: {error}") from error
    end = next((t for t in tokens[start + 1:] if t.type == "heading_open" and t.tag == "h2"),
               None)
    body = tokens[start + 3:tokens.index(end) if end else len(tokens)]

    blocks = []
    for index, token in enumerate(body):
        where = f"{path}:{token.map[0] + 1}" if token.map else path
        if token.type == "bullet_list_open" and token.level > 0:
            raise ChangelogError(f"{where}: a list in a list, in the section for {version}: "
                                 "the Debian changelog takes lists of one level")
        if token.type in ("bullet_list_open", "bullet_list_close", "list_item_close",
                          "paragraph_close", "heading_close", "inline"):
            continue
        if token.type == "list_item_open":
            blocks.append(["item", [], token.map[0] + 1])
        elif token.type == "paragraph_open" and token.level > 0:
            # A paragraph of the list item just opened.
            blocks[-1][1].append(_text(body[index + 1]))
        elif token.type == "paragraph_open":
            blocks.append(["paragraph", [_text(body[index + 1])], token.map[0] + 1])
        elif token.type == "heading_open" and token.tag == "h3":
            blocks.append(["heading", [_text(body[index + 1])], token.map[0] + 1])
        else:
            kind = f"an {token.tag} heading" if token.type == "heading_open" else token.type
            raise ChangelogError(f"{where}: {kind} in the section for {version}, which the "
                                 "Debian changelog cannot carry: write paragraphs, ### headings "
                                 "and lists of one level")
    if not blocks:
        raise ChangelogError(f"{path}:{line}: the section for {version} is empty")
    notes = lines[tokens[start].map[1]:end.map[0] if end else len(lines)]
    notes = "\n".join(notes).strip("\n") + "\n"
    return Section(version, date, notes,
                   [(kind, " ".join(texts), at) for kind, texts, at in blocks])


def release_section(path, version, snapshot_of=None, after=None):
    """What the packages of VERSION say they bring: its section of the changelog at PATH; for a
    snapshot of commit SNAPSHOT_OF after the release AFTER, which has no section of its own, a
    paragraph saying so, then what `## [Unreleased]` lists, if there is such a section."""
    if not snapshot_of:
        return read_section(path, version)
    said = f"A snapshot of commit {snapshot_of}, after the release {after}: not a release."
    unreleased = read_section(path, "Unreleased", dated=False, optional=True)
    if not unreleased:
        return Section(version, None, said + "\n", [("paragraph", said, 0)])
    return Section(version, None, f"{said}\n\n{unreleased.notes}",
                   [("paragraph", said, 0)] + unreleased.blocks)


def debian_changes(section, path):
    """The section as the change lines of a Debian changelog entry: each ### heading and what
    comes before the first one as "* ", what comes under a heading as "- " beneath it; no line
    longer than WIDTH."""
    changes = [""]
    nested = False
    for kind, text, line in section.blocks:
        indent = "  * "
        if kind == "heading":
            nested = True
            text += ":"
        elif nested:
            indent = "    - "
        wrapped = textwrap.wrap(text, WIDTH, initial_indent=indent,
                                subsequent_indent=" " * len(indent), break_long_words=False,
                                break_on_hyphens=False)
        for made in wrapped:
            if len(made) > WIDTH:
                raise ChangelogError(f"{path}:{line}: '{made.strip()}' makes a line of "
                                     f"{len(made)} columns in the Debian changelog, more than "
                                     f"{WIDTH}: break it")
        changes += wrapped
    changes.append("")
    return changes
