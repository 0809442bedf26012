"""Entry point of `python -m vyr_analyze`."""

import sys

from vyr_analyze.cli import main

# Worker processes import the main module under another name; only the command itself runs main.
if __name__ == "__main__":
    sys.exit(main())
