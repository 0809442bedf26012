"""A small order-handling package."""
