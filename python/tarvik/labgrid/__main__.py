# mypy: allow-subclassing-any, allow-untyped-decorators
# (labgrid is not typed: its classes and decorators are Any to the type check)
"""``python3 -m tarvik.labgrid exporter [labgrid exporter options] CONFIG``: labgrid's exporter,
serving TarvikChip resources too."""

import sys

from . import _resources  # noqa: F401  (adds the TarvikChip export to labgrid's exporter)


def main() -> int:
    if len(sys.argv) < 2 or sys.argv[1] != "exporter":
        print(__doc__.strip(), file=sys.stderr)
        return 2
    from labgrid.remote import exporter  # type: ignore

    sys.argv = [sys.argv[0] + " exporter"] + sys.argv[2:]
    exporter.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
