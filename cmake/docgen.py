#!/usr/bin/env python3
"""The contracts of the public headers, read once for every place that shows them.

Every public declaration in include/tarvik/ carries its contract in a `///` comment (or a
trailing `///<` one): a brief, then `@param name text` and `@return text` as a documentation
generator reads them. This script reads those comments and

  --check                 fails, naming each public declaration that has no contract;
  --header OUT.h          writes the Python binding's docstrings as C++ constants, one per
                          declaration (Tarvik::Py::Doc::Class__Member; overloads __2, __3, ...);
  --stubs MODULE T OUT    writes the .pyi stub OUT from the template T, with the docstring of
                          every class and function taken from the built module MODULE (whose
                          docstrings come from the header above), so that stubs, module and
                          headers say the same.

  --methods OUT.h C,D     writes the public member functions of the classes C, D, ... as a table
                          (Tarvik::Harness::kPublicMethods) for the harnesses' coverage checks.

Usage: docgen.py [--check] [--header OUT.h] [--methods OUT.h CLASSES] HEADER...
       docgen.py --stubs MODULE TEMPLATE OUT [MODULE TEMPLATE OUT ...]
"""

from __future__ import annotations

import re
import sys
from dataclasses import dataclass, field
from pathlib import Path


@dataclass
class Declaration:
    path: str
    line: int
    scope: list[str]
    name: str
    kind: str  # class, function, value, type, enumerator
    doc: list[str] = field(default_factory=list)
    overload: int = 1

    @property
    def key(self) -> str:
        return "::".join(self.scope + [self.name])

    @property
    def identifier(self) -> str:
        name = self.name
        if name.startswith("~"):
            name = "destructor"
        elif name.startswith("operator"):
            name = {"operator=": "assign", "operator==": "equals"}.get(name, "operator")
        parts = self.scope + [name]
        return "__".join(parts) + (f"__{self.overload}" if self.overload > 1 else "")


_ACCESS = re.compile(r"^(public|private|protected)\s*:")
_SCOPE = re.compile(
    r"^(?:template\s*<[^>]*>\s*)?(class|struct|union|enum\s+class|enum\s+struct|enum|namespace)"
    r"\b\s*((?:[A-Z_][A-Z0-9_]*\s+)*)([A-Za-z_][\w:]*)?")
_IDENT = re.compile(r"[A-Za-z_~]\w*")


def _strip_comment(text: str) -> tuple[str, str | None]:
    """The code of a line and its trailing `///<` comment, if any."""
    trailing = None
    if "///<" in text:
        text, trailing = text.split("///<", 1)
        trailing = trailing.strip()
    elif "//" in text:
        text = text.split("//", 1)[0]
    return text.rstrip(), trailing


def _function_name(statement: str) -> str | None:
    depth = 0
    head = ""
    for ch in statement:
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth == 0:
            break
        head += ch
    else:
        return None
    head = head.rstrip()
    m = re.search(r"(operator\s*[^\w\s]+|~?[A-Za-z_]\w*)$", head)
    return re.sub(r"\s+", "", m.group(1)) if m else None


def _value_name(statement: str) -> str | None:
    code = re.split(r"=|\{", statement, 1)[0].rstrip(" ;")
    names = _IDENT.findall(code)
    return names[-1] if names else None


class _Scope:
    def __init__(self, kind: str, name: str | None, public: bool):
        self.kind = kind
        self.name = name
        self.public = public


def parse(path: Path) -> list[Declaration]:
    """Every declaration of one header that callers can see, with its comment lines."""
    lines = path.read_text().splitlines()
    found: list[Declaration] = []
    scopes: list[_Scope] = []
    pending: list[str] = []  # `///` lines not yet attached
    statement = ""
    start = 0
    depth_skip = 0  # inside an inline body or an initialiser list
    preprocessor = False

    def visible() -> bool:
        return all(s.public for s in scopes if s.kind != "namespace")

    def scope_names() -> list[str]:
        return [s.name for s in scopes if s.kind != "namespace" and s.name]

    def add(name: str, kind: str, doc: list[str], line: int) -> None:
        if not visible() or name is None:
            return
        found.append(Declaration(str(path), line, scope_names(), name, kind, doc))

    for number, raw in enumerate(lines, 1):
        stripped = raw.strip()
        if preprocessor or stripped.startswith("#"):
            preprocessor = stripped.endswith("\\")
            continue
        if depth_skip:
            code, _ = _strip_comment(stripped)
            depth_skip += code.count("{") - code.count("}")
            if depth_skip <= 0:
                depth_skip = 0
                if code.rstrip().endswith(";") or code.rstrip().endswith("}"):
                    pass
            continue
        if stripped.startswith("///") and not stripped.startswith("///<"):
            text = stripped[3:]
            pending.append(text[1:] if text.startswith(" ") else text)
            continue
        if stripped.startswith("//") or not stripped:
            if not stripped.startswith("//"):
                pass
            continue
        code, trailing = _strip_comment(stripped)
        if not code:
            continue
        if m := _ACCESS.match(code):
            if scopes:
                scopes[-1].public = m.group(1) == "public"
            pending = []
            continue
        if code.startswith("}"):
            if scopes:
                scopes.pop()
            pending = []
            continue
        if scopes and scopes[-1].kind == "enum":
            for part in code.split(","):
                name = part.split("=")[0].strip()
                if name and name != "}":
                    add(name, "enumerator", pending + ([trailing] if trailing else []), number)
            pending = []
            if "}" in code:
                scopes.pop()
            continue
        if not statement:
            start = number
        statement = (statement + " " + code).strip()
        opens = statement.count("(") - statement.count(")")
        if opens > 0 or not (statement.endswith(";") or statement.endswith("{") or "{" in statement):
            continue
        doc = pending + ([trailing] if trailing else [])
        pending = []
        text, statement = statement, ""
        if text.startswith(("friend ", "static_assert", "extern template")):
            continue
        if m := _SCOPE.match(text):
            kind, name = m.group(1), m.group(3)
            if kind == "namespace":
                if text.endswith("{"):
                    scopes.append(_Scope("namespace", None, True))
                continue
            is_enum = kind.startswith("enum")
            if text.endswith(";") and "{" not in text:  # a forward declaration
                continue
            add(name.split("::")[-1], "class" if not is_enum else "type", doc, start)
            body = text[text.index("{") + 1:] if "{" in text else ""
            if is_enum:
                scopes.append(_Scope("enum", name, visible()))
                for part in body.split(","):
                    enumerator = part.split("=")[0].strip(" };")
                    if enumerator:
                        add(enumerator, "enumerator", [], start)
                if "}" in body:
                    scopes.pop()
            else:
                scopes.append(_Scope("class", name, kind != "class"))
            continue
        if text.startswith("using ") and "=" in text:
            add(text[6:].split("=")[0].strip(), "type", doc, start)
            continue
        if text.startswith("using "):
            continue
        name = _function_name(text)
        kind = "function"
        if name is None or (not name.startswith("operator")
                            and re.search(r"=|\{", text.split("(")[0])):
            name, kind = _value_name(text), "value"
        add(name, kind, doc, start)
        if text.endswith("{") or (text.count("{") > text.count("}")):
            depth_skip = text.count("{") - text.count("}")
    # Number the overloads in the order they are declared.
    seen: dict[str, int] = {}
    for d in found:
        seen[d.key] = seen.get(d.key, 0) + 1
        d.overload = seen[d.key]
    return found


def parse_all(paths: list[Path]) -> list[Declaration]:
    declarations: list[Declaration] = []
    for path in paths:
        declarations += parse(path)
    return declarations


def _resolve(doc: list[str], by_key: dict[str, Declaration], owner: str) -> list[str]:
    out: list[str] = []
    for line in doc:
        m = re.match(r"@copydoc\s+([\w:]+)\s*$", line)
        if not m:
            out.append(line)
            continue
        target = by_key.get(m.group(1))
        if target is None:
            raise SystemExit(f"{owner}: @copydoc names {m.group(1)}, which is not declared")
        out += _resolve(target.doc, by_key, target.key)
    return out


def render(declaration: Declaration, by_key: dict[str, Declaration]) -> str:
    """The contract as a Python docstring: its text, then Args: and Returns: sections."""
    text: list[str] = []
    params: list[tuple[str, str]] = []
    returns: list[str] = []
    current: list[str] | None = text
    for line in _resolve(declaration.doc, by_key, declaration.key):
        if line.startswith("@file"):
            continue
        if m := re.match(r"@param(?:\[\w+\])?\s+(\w+)\s*(.*)", line):
            params.append((m.group(1), m.group(2)))
            current = None
            continue
        if m := re.match(r"@returns?\s*(.*)", line):
            returns.append(m.group(1))
            current = returns
            continue
        if line.startswith(" ") and current is None and params:
            name, body = params[-1]
            params[-1] = (name, body + " " + line.strip())
            continue
        if line.startswith(" ") and current is returns:
            returns[-1] += " " + line.strip()
            continue
        if current is None or current is returns:
            current = text  # plain text after the commands continues the description
        text.append(line)
    paragraphs = "\n".join(text).strip()
    out = [re.sub(r"\n(?!\n)", " ", paragraphs).replace("\n ", "\n")] if paragraphs else []
    if params:
        out.append("Args:\n" + "\n".join(f"    {n}: {b}" for n, b in params))
    if returns:
        out.append("Returns:\n    " + " ".join(returns))
    return "\n\n".join(out)


def check(declarations: list[Declaration]) -> list[str]:
    return [f"{d.path}:{d.line}: {d.key} has no /// contract" for d in declarations if not d.doc]


def write_header(declarations: list[Declaration], out: Path) -> None:
    by_key: dict[str, Declaration] = {}
    for d in declarations:
        by_key.setdefault(d.key, d)
    rows = []
    seen: dict[str, Declaration] = {}
    for d in declarations:
        if d.kind in ("enumerator",) or not d.doc:
            continue
        if d.identifier in seen:
            other = seen[d.identifier]
            raise SystemExit(f"{d.path}:{d.line}: {d.key} and {other.path}:{other.line}: "
                             f"{other.key} would share the docstring name {d.identifier}")
        seen[d.identifier] = d
        body = render(d, by_key)
        rows.append(f'inline constexpr const char* {d.identifier} = R"tarvikdoc({body})tarvikdoc";')
    text = "\n".join([
        "// Generated by cmake/docgen.py from the public headers' contracts; do not edit.",
        "#pragma once",
        "",
        "namespace Tarvik::Py::Doc {",
        "",
        *rows,
        "",
        "}  // namespace Tarvik::Py::Doc",
        "",
        "// The docstring of a public declaration, e.g. TARVIK_DOC(DevSettings_M, GetSpiMode), and",
        "// of a class or other declaration at namespace scope, e.g. TARVIK_DOC_OF(DevIO).",
        "#define TARVIK_DOC(Class, Member) ::Tarvik::Py::Doc::Class##__##Member",
        "#define TARVIK_DOC_OF(Name) ::Tarvik::Py::Doc::Name",
        "",
    ])
    if not out.exists() or out.read_text() != text:
        out.write_text(text)


def _docstring_of(obj) -> str | None:
    doc = getattr(obj, "__doc__", None)
    if not doc:
        return None
    lines = doc.strip("\n").splitlines()
    # pybind11 puts the signature first: "name(self: ..., ...) -> type", then a blank line.
    if lines and re.match(r"^\w+\(.*\)( -> .*)?$", lines[0]):
        lines = lines[1:]
        while lines and not lines[0].strip():
            lines = lines[1:]
    if lines and lines[0] == "Overloaded function.":
        return None
    text = "\n".join(lines).strip()
    return text or None


def write_stubs(module_name: str, template: Path, out: Path) -> None:
    import ast
    import importlib

    module = importlib.import_module(module_name)
    tree = ast.parse(template.read_text())

    def with_doc(node, obj):
        doc = _docstring_of(obj) if obj is not None else None
        if doc and "\n" in doc:
            indent = " " * (node.col_offset + 4)
            doc = "\n".join(line if not line or i == 0 else indent + line
                            for i, line in enumerate(doc.split("\n"))) + "\n" + indent
        body = [n for n in node.body if not (isinstance(n, ast.Expr)
                                             and isinstance(getattr(n, "value", None), ast.Constant)
                                             and isinstance(n.value.value, str))]
        if doc:
            body.insert(0, ast.Expr(ast.Constant(doc)))
        elif not body:
            body = [ast.Expr(ast.Constant(...))]
        node.body = body

    if (doc := _docstring_of(module)) is not None:
        tree.body = [n for n in tree.body if not (isinstance(n, ast.Expr)
                                                  and isinstance(getattr(n, "value", None),
                                                                 ast.Constant))]
        tree.body.insert(0, ast.Expr(ast.Constant(doc)))
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            cls = getattr(module, node.name, None)
            with_doc(node, cls)
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    member = getattr(cls, item.name, None) if cls is not None else None
                    if item.name.startswith("__") and item.name not in ("__init__",):
                        member = None
                    with_doc(item, member)
        elif isinstance(node, ast.FunctionDef):
            with_doc(node, getattr(module, node.name, None))
    text = "# Generated by cmake/docgen.py from the binding and its stub template; do not edit.\n"
    text += ast.unparse(tree) + "\n"
    out.parent.mkdir(parents=True, exist_ok=True)
    if not out.exists() or out.read_text() != text:
        out.write_text(text)


def write_methods(declarations: list[Declaration], classes: list[str], out: Path) -> None:
    """The public member functions of the named classes, for the harnesses' coverage checks."""
    rows = []
    for d in declarations:
        if (d.kind == "function" and len(d.scope) == 1 and d.scope[0] in classes
                and d.name != d.scope[0] and not d.name.startswith(("~", "operator"))
                and d.overload == 1):
            rows.append(f'    {{"{d.scope[0]}", "{d.name}"}},')
    text = "\n".join([
        "// Generated by cmake/docgen.py from the public headers; do not edit.",
        "#pragma once",
        "",
        "namespace Tarvik::Harness {",
        "",
        "// A public member function: its class and its name.",
        "struct PublicMethod {",
        "    const char* owner;",
        "    const char* name;",
        "};",
        "",
        "inline constexpr PublicMethod kPublicMethods[] = {",
        *rows,
        "};",
        "",
        "}  // namespace Tarvik::Harness",
        "",
    ])
    out.parent.mkdir(parents=True, exist_ok=True)
    if not out.exists() or out.read_text() != text:
        out.write_text(text)


def main(argv: list[str]) -> int:
    if argv[:1] == ["--stubs"]:
        rest = argv[1:]
        if not rest or len(rest) % 3:
            print(__doc__, file=sys.stderr)
            return 2
        for i in range(0, len(rest), 3):
            write_stubs(rest[i], Path(rest[i + 1]), Path(rest[i + 2]))
        return 0
    header = None
    methods = None
    classes: list[str] = []
    run_check = False
    paths: list[Path] = []
    args = iter(argv)
    for arg in args:
        if arg == "--check":
            run_check = True
        elif arg == "--header":
            header = Path(next(args))
        elif arg == "--methods":
            methods = Path(next(args))
            classes = next(args).split(",")
        else:
            paths.append(Path(arg))
    if not paths:
        print(__doc__, file=sys.stderr)
        return 2
    declarations = parse_all(paths)
    problems = check(declarations)
    if run_check and problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    if header is not None:
        write_header(declarations, header)
    if methods is not None:
        write_methods(declarations, classes, methods)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
