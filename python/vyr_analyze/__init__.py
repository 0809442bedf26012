"""Command-line front end of the vyr_utils analyzer: prints a module document as JSON."""

from vyr_analyze.__main__ import main

__all__ = ["main"]
