"""The contracts of the public headers are the one text of the docs: the module's docstrings are
made from them at build time and the stubs' from the module. These tests fail when any of the
three drifts from the others (a stale build, a hand-edited stub, a header changed without the
binding built again)."""

import ast
import inspect
import pathlib
import sys

import pytest

import tarvik
import tarvik.sim

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "cmake"))
import docgen  # noqa: E402

HEADERS = sorted((ROOT / "include" / "tarvik").rglob("*.h"))
DECLARATIONS = docgen.parse_all(HEADERS)
BY_KEY = {}
for _d in DECLARATIONS:
    BY_KEY.setdefault(_d.key, _d)
STUBS = pathlib.Path(tarvik.__file__).resolve().parent


def body(obj):
    return docgen._docstring_of(obj)


def test_every_public_declaration_has_a_contract():
    assert docgen.check(DECLARATIONS) == []


FACADE = ["DevFunctions_M", "DevSettings_M", "DevSpecial_M", "DevIO", "DllConstants"]


def facade_members():
    for d in DECLARATIONS:
        if len(d.scope) == 1 and d.scope[0] in FACADE and d.overload == 1:
            member = vars(getattr(tarvik, d.scope[0])).get(d.name)
            if callable(member) or isinstance(member, property):  # plain values carry no docs
                yield pytest.param(d, id=d.key)


@pytest.mark.parametrize("declaration", list(facade_members()))
def test_facade_docstrings_are_the_headers_contracts(declaration):
    member = vars(getattr(tarvik, declaration.scope[0]))[declaration.name]
    assert body(member) == docgen.render(declaration, BY_KEY)


@pytest.mark.parametrize("name", FACADE)
def test_facade_classes_carry_their_contracts(name):
    assert body(getattr(tarvik, name)) == docgen.render(BY_KEY[name], BY_KEY)


def stub_docstrings(path):
    """{(class or '', member or ''): docstring} of a stub file."""
    tree = ast.parse(path.read_text())
    found = {("", ""): ast.get_docstring(tree, clean=False)}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            found[(node.name, "")] = ast.get_docstring(node, clean=False)
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    found[(node.name, item.name)] = ast.get_docstring(item, clean=False)
        elif isinstance(node, ast.FunctionDef):
            found[("", node.name)] = ast.get_docstring(node, clean=False)
    return found


@pytest.mark.parametrize("module, stub", [(tarvik._tarvik, "_tarvik.pyi"), (tarvik.sim, "sim.pyi")])
def test_stub_docstrings_are_the_modules(module, stub):
    checked = 0
    for (cls_name, member_name), doc in stub_docstrings(STUBS / stub).items():
        owner = getattr(module, cls_name) if cls_name else module
        obj = getattr(owner, member_name) if member_name else owner
        if member_name.startswith("__") and member_name != "__init__":
            continue
        expected = body(obj)
        assert (inspect.cleandoc(doc) if doc else None) == expected, f"{cls_name}.{member_name}"
        checked += expected is not None
    assert checked > 10  # the stubs were made with docstrings at all


TRICKY = '''/// @file
/// A header with the forms the reader must know.
#pragma once

namespace Tarvik::Ext {

/// A mode.
enum class Mode : unsigned char {
    Fast = 1,  ///< Fast.
    /// Slow.
    Slow = 2,
};

/// A version.
struct Version {
    int major = 0;  ///< Major.
    /// Minor.
    int minor{0};
    /// Compares.
    /// @return True when equal.
    [[nodiscard]] constexpr bool operator==(const Version& other) const noexcept {
        return major == other.major && minor == other.minor;
    }
};

/// Twice.
/// @param x A number.
/// @return Twice x.
template <typename T>
inline T Twice(T x) {
    if (x) {
        return x + x;
    }
    return x;
}

/// Polls.
class TARVIK_API FastPoll final : public Base {
public:
    /// Makes one.
    /// @param ms The period.
    explicit FastPoll(unsigned ms = 4) noexcept;
    /// @copydoc Twice
    virtual int Poll(const std::array<int, 3>& a = {}) { return 0; }
    int Undocumented();

private:
    int hidden_ = 0;
};

inline constexpr int kUndocumented = 3;

}  // namespace Tarvik::Ext
'''


def test_reader_finds_every_public_declaration_and_each_missing_contract(tmp_path):
    header = tmp_path / "Tricky.h"
    header.write_text(TRICKY)
    found = docgen.parse(header)
    assert [(d.kind, d.key) for d in found] == [
        ("type", "Mode"), ("enumerator", "Mode::Fast"), ("enumerator", "Mode::Slow"),
        ("class", "Version"), ("value", "Version::major"), ("value", "Version::minor"),
        ("function", "Version::operator=="), ("function", "Twice"), ("class", "FastPoll"),
        ("function", "FastPoll::FastPoll"), ("function", "FastPoll::Poll"),
        ("function", "FastPoll::Undocumented"), ("value", "kUndocumented")]
    problems = docgen.check(found)
    assert len(problems) == 2
    assert "FastPoll::Undocumented" in problems[0] and "kUndocumented" in problems[1]
    by_key = {d.key: d for d in found}
    assert docgen.render(by_key["FastPoll::Poll"], by_key) == (
        "Twice.\n\nArgs:\n    x: A number.\n\nReturns:\n    Twice x.")
