# SPDX-License-Identifier: MIT
"""The examples in the package's docstrings run as written."""

import doctest

import scanfx
import scanfx.batch


def test_the_examples_in_the_docstrings_hold():
    for module in (scanfx, scanfx.batch):
        failed, tried = doctest.testmod(module, optionflags=doctest.ELLIPSIS)
        assert failed == 0
    assert tried > 0
