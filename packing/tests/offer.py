"""What a text that carries the LGPL's offer (an archive's notices, the Debian package's
LGPL-SOURCE-AND-RELINKING) must say, read here on its own terms, not by the packing's writer."""

from license_expression import get_spdx_licensing

SPDX = get_spdx_licensing()


def is_lgpl(component):
    """Whether a component's concluded licence holds an LGPL, by SPDX's parser here."""
    return any(str(symbol).startswith("LGPL") for symbol in
               SPDX.license_symbols(SPDX.parse(component["concluded"]), decompose=False))


def offer_failures(offer, name, record, sources, link_file):
    """What the offer in the text OFFER (called NAME) lacks for the LGPL components of the link
    RECORD: each one's exact source, on snapshot.debian.org and in the release's archive SOURCES;
    and the link line of LINK_FILE (the build's link.txt) as the build runs it, then as it
    relinks with the library's files from one folder (-B<folder>/ -L<folder> after the compiler
    driver), whatever the line holds after -o."""
    lgpl = [c for c in record["components"] if is_lgpl(c)]
    failures = []
    for component in lgpl:
        for code in component["code"]:
            where = f"https://snapshot.debian.org/package/{code['source']}/{code['version']}/"
            for needed in (where, sources):
                if needed not in offer:
                    failures.append(f"{name} does not offer the source of {code['source']} "
                                    f"{code['version']}, linked under the LGPL: no {needed}")
    if not lgpl:
        return failures
    with open(link_file, encoding="utf-8") as file:
        lines = [line.strip() for line in file.read().splitlines() if line.strip()]
    if not lines:
        return failures + [f"{link_file}, the link line that {name} must give, is empty"]
    driver, _, rest = lines[0].partition(" ")
    relinked = [f"{driver} -B<folder>/ -L<folder> {rest}"] + lines[1:]
    for block, what in ((lines, "the build's link line"),
                        (relinked, "how to relink with the library's files from one folder "
                                   "(-B<folder>/ -L<folder>)")):
        indented = "".join(f"    {line}\n" for line in block)
        if f"\n{indented}" not in offer:
            failures.append(f"{name} does not say {what}: no line\n{indented.rstrip()}\n"
                            f"(from {link_file})")
    return failures
