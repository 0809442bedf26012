"""Companion package of vyr_utils: facts about the dependencies of the project in the current
working directory, which vyr_utils adds to the test-generation jobs it submits."""
