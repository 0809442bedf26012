"""Entry point of `python -m vyr_analyze`."""

import sys

from vyr_analyze.cli import main

if __name__ == "__main__":
    sys.exit(main())
