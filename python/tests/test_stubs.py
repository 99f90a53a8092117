# SPDX-License-Identifier: MIT
"""The extension's types, scanfx/_scanfx.pyi, against the extension itself: every name
the extension exports is in the stub and every name of the stub is exported, classes,
members and the constants' types alike (mypy's stubtest), and each function and method
takes the parameters the stub gives it, in order and with the same defaults (read from
the signature pybind11 writes at the head of each docstring, which stubtest cannot
read)."""

import ast
import re
import subprocess
import sys
from pathlib import Path

import pytest

import scanfx
from scanfx import _scanfx

STUB = Path(scanfx.__file__).with_name("_scanfx.pyi")


def test_the_stub_has_every_name_of_the_extension_and_no_other(tmp_path):
    pytest.importorskip("mypy.stubtest")
    # In a folder of its own: mypy leaves its cache where it runs.
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--concise", "scanfx._scanfx"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr


def stub_parameters():
    """{"name" or "Class.name": [(parameter, has a default), ...]} of the stub's
    functions and methods, self left out."""
    found = {}

    def parameters(function):
        arguments = function.args
        every = arguments.posonlyargs + arguments.args + arguments.kwonlyargs
        defaults = [None] * (len(arguments.posonlyargs + arguments.args) - len(arguments.defaults)) + \
            arguments.defaults + arguments.kw_defaults
        return [(argument.arg, default is not None) for argument, default in zip(every, defaults)
                if argument.arg != "self"]

    for node in ast.parse(STUB.read_text()).body:
        if isinstance(node, ast.FunctionDef):
            found[node.name] = parameters(node)
        elif isinstance(node, ast.ClassDef):
            for member in node.body:
                decorators = {ast.unparse(decorator) for decorator in member.decorator_list} \
                    if isinstance(member, ast.FunctionDef) else set()
                if isinstance(member, ast.FunctionDef) and "property" not in decorators:
                    found[f"{node.name}.{member.name}"] = parameters(member)
    return found


def runtime_parameters(function, name):
    """[(parameter, has a default), ...] from the signature pybind11 writes first in
    function's docstring ("scale(pixels: handle, maxval: handle, ...) -> tuple"), self
    left out."""
    head = function.__doc__.splitlines()[0]
    assert head.startswith(name + "("), head
    inside = head[len(name) + 1:head.rindex(") ->")]
    parameters, depth, start = [], 0, 0
    for position, character in enumerate(inside + ","):
        depth += character in "[(" and 1 or character in "])" and -1 or 0
        if character == "," and depth == 0:
            parameters.append(inside[start:position].strip())
            start = position + 1
    found = [(re.match(r"\w+", text).group(0), "=" in text) for text in parameters if text]
    return [parameter for parameter in found if parameter[0] != "self"]


def test_every_function_and_method_takes_the_parameters_of_the_stub():
    stubbed = stub_parameters()
    functions = {name: value for name, value in vars(_scanfx).items()
                 if type(value).__name__ == "builtin_function_or_method" and not name.startswith("_")}
    for class_name in ("ColourTransform", "PageReader"):
        for name, value in vars(getattr(_scanfx, class_name)).items():
            if callable(value) and (name == "__init__" or not name.startswith("_")):
                functions[f"{class_name}.{name}"] = value
    assert sorted(functions) == sorted(stubbed)
    for name, function in functions.items():
        assert runtime_parameters(function, name.rpartition(".")[2]) == stubbed[name], name
