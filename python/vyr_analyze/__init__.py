"""Command-line front end of the vyr_utils analyzer: prints a module document as JSON."""

from vyr_analyze.cli import main

__all__ = ["main"]
