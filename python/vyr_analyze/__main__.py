"""Entry point of `python -m vyr_analyze`."""

import sys

from vyr_analyze.cli import main

sys.exit(main())
