"""Command-line front end of the vyr_utils analyzer: prints module documents as JSON."""

__all__ = ["main"]


def __getattr__(name: str):
    # The command line's modules load on first use: worker processes import only what analyses.
    if name == "main":
        from vyr_analyze.cli import main

        return main
    raise AttributeError(f"module 'vyr_analyze' has no attribute {name!r}")
