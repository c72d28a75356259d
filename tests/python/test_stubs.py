"""The type stubs name what the extension module has: every public class, function and method,
with the same parameter names. (The package's Python sources carry their own annotations.)"""

import ast
import inspect
import pathlib
import re

import pytest

import tarvik
import tarvik.sim

# The stubs the build made in the package (their signatures from python/tarvik-stubs/).
STUBS = pathlib.Path(tarvik.__file__).resolve().parent


def stub_names(path):
    """{name: {member: [parameter names] or None}} of a stub file; module level under ''."""
    tree = ast.parse(path.read_text())
    names = {"": {}}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            members = {}
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    members[item.name] = [a.arg for a in item.args.args + item.args.kwonlyargs]
                elif isinstance(item, ast.AnnAssign):
                    members[item.target.id] = None
                elif isinstance(item, ast.Assign):
                    members[item.targets[0].id] = None
            names[node.name] = members
        elif isinstance(node, ast.FunctionDef):
            names[""][node.name] = [a.arg for a in node.args.args]
        elif isinstance(node, ast.AnnAssign):
            names[""][node.target.id] = None
    return names


def runtime_parameters(function):
    """Parameter names from a pybind11 docstring's first signature line (split at the commas
    outside brackets, as in Tuple[int, int])."""
    first = (function.__doc__ or "").splitlines()[0]
    inside = first[first.index("(") + 1:first.rindex(")")]
    parts, depth, part = [], 0, ""
    for c in inside:
        depth += {"[": 1, "(": 1, "]": -1, ")": -1}.get(c, 0)
        if c == "," and depth == 0:
            parts.append(part)
            part = ""
        else:
            part += c
    parts.append(part)
    return [re.split(r"[:=]", part)[0].strip().lstrip("*")
            for part in parts if part.strip() and part.strip() not in ("*", "*args")]


def public(cls):
    return {name for name in vars(cls)
            if not name.startswith("_") or name in ("__enter__", "__exit__")}


@pytest.mark.parametrize("module, stub", [(tarvik._tarvik, "_tarvik.pyi"), (tarvik.sim, "sim.pyi")])
def test_stubs_match_the_module(module, stub):
    names = stub_names(STUBS / stub)
    classes = {n for n, v in vars(module).items() if isinstance(v, type)}
    assert classes == set(names) - {""}
    for name in classes:
        cls = getattr(module, name)
        expected = public(cls) - {"name", "value"}  # enum helpers
        assert expected <= set(names[name]) | {"__init__"}, name
        for member, parameters in names[name].items():
            runtime = getattr(cls, member)
            if parameters is not None and callable(runtime) and member not in ("__init__",
                                                                               "__exit__"):
                if inspect.isroutine(runtime):
                    assert runtime_parameters(runtime)[1:] == parameters[1:], f"{name}.{member}"
    functions = {n for n, v in vars(module).items() if inspect.isbuiltin(v)}
    assert functions <= set(names[""])
