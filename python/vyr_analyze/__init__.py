"""Command-line front end of the vyr_utils analyzer: prints module documents as JSON, and submits
test-generation jobs for whole projects (`submit`)."""

__all__ = ["main", "submit"]


def __getattr__(name: str):
    # The command line's modules load on first use: worker processes import only what analyses.
    if name == "main":
        from vyr_analyze.cli import main

        return main
    if name == "submit":
        from vyr_analyze.submit import submit

        return submit
    raise AttributeError(f"module 'vyr_analyze' has no attribute {name!r}")
