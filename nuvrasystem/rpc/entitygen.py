#!/usr/bin/env python3
"""Writes the record, entity and value-document classes of entity sets from a table.

All behaviour lives in DocumentRecord and DocumentEntity; the generated classes
only carry what differs from set to set: names, keys and their order, filters,
operations and reply slots.

Table format, one statement per line; '#' starts a comment:

    set <word>                   an entity set as the server spells it ("class_sections"):
                                 record Nuvra::<Word>Record, entity Nuvra::<Word>
    document <Class>             a value document Nuvra::<Class> (no entity class)
    field <Key> <Type>           a key of the current record or document, in order
    filters standard             queryFilter, pageFilter, sortFilter and setFilter
    filter <Name> <Key>:<Type>...
                                 a filter builder named <Name> with a lower-case first
                                 letter, one argument per key, in order
    op <name> [<Param>:<Type>...] [noid]
                                 an operation of the set: do<Name>(...) sends
                                 "entities/<word>/<name>" with its parameters in order,
                                 then "id" (unless noid), and answers through
                                 on<Name><N>, N counting the overloads of <name> from 0

Types: QString int bool double QVariant QVariantMap QList<QVariant>.

Usage: entitygen.py --list TABLE          prints the names of the files it writes
       entitygen.py --out DIR TABLE       writes them into DIR
"""

import os
import re
import sys

TYPES = {
    # type: (initial value, conversion of the entity's getter)
    "QString": ('QString(QLatin1String(""))', ".toString()"),
    "int": ("0", ".toInt()"),
    "bool": ("false", ".toBool()"),
    "double": ("0.0", ".toDouble()"),
    "QVariant": ("QVariant()", ""),
    "QVariantMap": ("QVariantMap()", ".toMap()"),
    "QList<QVariant>": ("QList<QVariant>()", ".toList()"),
}

STANDARD_FILTERS = [
    ("queryFilter", "QueryFilter", [("Query", "QString")]),
    ("pageFilter", "PageFilter", [("PageSize", "int"), ("PageNumber", "int")]),
    ("sortFilter", "SortFilter", [("Direction", "QString"), ("Field", "QString")]),
    ("setFilter", "SetFilter", [("Set", "QString")]),
]

CXX_KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char16_t char32_t
class compl const constexpr const_cast continue decltype default delete do double dynamic_cast
else enum explicit export extern false float for friend goto if inline int long mutable namespace
new noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast return short signed sizeof static static_assert static_cast struct switch
template this thread_local throw true try typedef typeid typename union unsigned using virtual
void volatile wchar_t while xor xor_eq signals slots emit foreach forever
""".split())

# Members of Entity, DocumentEntity and the records that generated names must not hide.
RESERVED = {
    "getRequestId", "setRequestId", "getMethod", "setMethod", "getParameters", "setParameters",
    "hasParameter", "setParameter", "getParameter", "setFilterParameter", "getFilterParameter",
    "hasFilters", "method", "setValue", "getValue", "getFirst", "add", "clear", "invokeGet",
    "invokePut", "invokeDelete", "setResponse", "handleFailure", "handleGet", "handlePut",
    "handleDelete", "handleCount", "handleDiscover", "handleGeneric", "getChanged", "setChanged",
    "getDeltaMap", "getDeltaValue", "write", "writeValue", "readValue", "getDelta", "toVariant",
    "doGet", "doPut", "doDelete", "doCount", "doDiscover", "onFailure", "onGet", "onPut",
    "onDelete", "onCount", "onDiscover",
}

IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


class TableError(Exception):
    pass


class Unit:
    def __init__(self, kind, name, word, line):
        self.kind = kind  # "set" or "document"
        self.name = name  # class name without namespace
        self.word = word  # path word of a set
        self.line = line
        self.fields = []  # (key, type)
        self.filters = []  # (builder, filter name, [(key, type)])
        self.ops = []  # (name, [(param, type)], sends id, overload index)

    @property
    def record(self):
        return self.name + "Record" if self.kind == "set" else self.name


def upper_first(s):
    return s[:1].upper() + s[1:]


def lower_first(s):
    return s[:1].lower() + s[1:]


def parse(path):
    units = []
    current = None
    with open(path, encoding="utf-8") as table:
        for number, raw in enumerate(table, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            where = "%s:%d" % (path, number)

            def fail(message):
                raise TableError("%s: %s" % (where, message))

            def typed(token):
                key, sep, kind = token.partition(":")
                if not sep or not IDENT.match(key) or kind not in TYPES:
                    fail("expected <Name>:<Type> with a type of %s, not %r" % (", ".join(TYPES), token))
                return key, kind

            verb = words[0]
            if verb in ("set", "document"):
                if len(words) != 2 or not IDENT.match(words[1]):
                    fail("expected '%s <name>'" % verb)
                name = upper_first(words[1]) if verb == "set" else words[1]
                current = Unit(verb, name, words[1] if verb == "set" else None, where)
                units.append(current)
                continue
            if current is None:
                fail("'%s' before any 'set' or 'document'" % verb)
            if verb == "field":
                if len(words) != 3:
                    fail("expected 'field <Key> <Type>'")
                key, kind = typed(words[1] + ":" + words[2])
                if key in CXX_KEYWORDS:
                    fail("key %r is a C++ keyword" % key)
                if any(key == k for k, _ in current.fields):
                    fail("key %r declared twice" % key)
                current.fields.append((key, kind))
            elif verb in ("filters", "filter", "op") and current.kind != "set":
                fail("'%s' belongs to a set, not to a document" % verb)
            elif verb == "filters":
                if words[1:] != ["standard"]:
                    fail("expected 'filters standard'")
                current.filters.extend(STANDARD_FILTERS)
            elif verb == "filter":
                if len(words) < 3 or not IDENT.match(words[1]):
                    fail("expected 'filter <Name> <Key>:<Type>...'")
                current.filters.append((lower_first(words[1]), words[1], [typed(t) for t in words[2:]]))
            elif verb == "op":
                if len(words) < 2 or not IDENT.match(words[1]):
                    fail("expected 'op <name> [<Param>:<Type>...] [noid]'")
                rest = words[2:]
                sends_id = True
                if rest and rest[-1] == "noid":
                    sends_id = False
                    rest = rest[:-1]
                name = lower_first(words[1])
                overload = sum(1 for op in current.ops if op[0] == name)
                current.ops.append((name, [typed(t) for t in rest], sends_id, overload))
            else:
                fail("unknown statement %r" % verb)
    for unit in units:
        check(unit)
    return units


def check(unit):
    def fail(message):
        raise TableError("%s: %s %s: %s" % (unit.line, unit.kind, unit.name, message))

    names = {}

    def claim(name, what):
        if name in RESERVED:
            fail("%s %s would hide a member of the entity machinery" % (what, name))
        if name in names and names[name] != what:
            fail("%s %s clashes with %s %s" % (what, name, names[name], name))
        names[name] = what

    for key, _ in unit.fields:
        claim("get" + key, "accessor")
        claim("set" + key, "accessor")
    if unit.kind != "set":
        return
    if ("ID", "int") not in unit.fields:
        fail("a set's record needs the key ID of type int")
    builders = [f[0] for f in unit.filters]
    if len(builders) != len(set(builders)):
        fail("a filter is declared twice")
    for builder in builders:
        claim(builder, "filter")
    signatures = set()
    for name, params, _, overload in unit.ops:
        claim("do" + upper_first(name), "operation")
        claim("on%s%d" % (upper_first(name), overload), "operation")
        signature = (name, tuple(kind for _, kind in params))
        if signature in signatures:
            fail("operation %s declared twice with the same argument types" % name)
        signatures.add(signature)


def outputs(units):
    files = []
    for unit in units:
        if unit.kind == "set":
            files += [unit.record + ".h", unit.record + ".cpp", unit.name + ".h", unit.name + ".cpp"]
        else:
            files += [unit.name + ".h", unit.name + ".cpp"]
    return files


def argument_names(pairs, taken=("receiver", "success", "failure")):
    names = []
    for key, _ in pairs:
        name = lower_first(key)
        if name in CXX_KEYWORDS or name in taken or name in names:
            name = "%sValue%d" % (name, len(names))
        names.append(name)
    return names


def banner(source):
    return "// Generated by entitygen.py from %s; edit the table, not this file." % source


def record_header(unit, source):
    lines = [banner(source), "#pragma once", "", '#include "DocumentRecord.h"', "",
             "#include <QList>", "#include <QObject>", "#include <QString>", "#include <QVariant>",
             "#include <QVariantMap>", "", "namespace Nuvra {", ""]
    if unit.kind == "set":
        lines += ["template <class R>", "class DocumentEntity;", ""]
    lines.append("class %s : public QObject, public DocumentRecord {" % unit.record)
    lines.append("    Q_OBJECT")
    for key, kind in unit.fields:
        lines.append("    Q_PROPERTY(%s %s READ get%s WRITE set%s)" % (kind, key, key, key))
    lines += ["public:", "    %s();" % unit.record, "    ~%s() override;" % unit.record, ""]
    for key, kind in unit.fields:
        lines.append("    %s get%s() const;" % (kind, key))
        lines.append("    void set%s(%s value);" % (key, kind))
    lines += ["", "    QVariant toVariant();", "", "public slots:", "    QVariantMap getDelta();", "",
              "private:"]
    if unit.kind == "set":
        lines += ["    template <class R>", "    friend class DocumentEntity;", ""]
    for key, kind in unit.fields:
        lines.append("    %s %s;" % (kind, key))
    lines += ["};", "", "}  // namespace Nuvra", ""]
    return "\n".join(lines)


def record_source(unit, source):
    cls = unit.record
    init = ",\n      ".join("%s(%s)" % (key, TYPES[kind][0]) for key, kind in unit.fields)
    lines = [banner(source), '#include "%s.h"' % cls, "", "namespace Nuvra {", ""]
    lines += ["%s::%s()" % (cls, cls), "    : QObject(nullptr),", "      DocumentRecord()" + (",\n      " + init if init else ""),
              "{", "}", "", "%s::~%s() = default;" % (cls, cls), ""]
    for key, kind in unit.fields:
        lines += ["%s %s::get%s() const" % (kind, cls, key), "{", "    return %s;" % key, "}", "",
                  "void %s::set%s(%s value)" % (cls, key, kind), "{", "    %s = value;" % key,
                  '    setChanged(QStringLiteral("%s"), true);' % key, "}", ""]
    lines += ["QVariant %s::toVariant()" % cls, "{", "    return QVariant::fromValue(static_cast<QObject*>(this));",
              "}", "", "QVariantMap %s::getDelta()" % cls, "{", "    return getDeltaMap(this);", "}", "",
              "}  // namespace Nuvra", ""]
    return "\n".join(lines)


CALLBACK = "QObject* receiver, const char* success, const char* failure"


def op_signature(unit, name, params, qualified=False):
    args = ["%s %s" % (kind, arg) for (_, kind), arg in zip(params, argument_names(params))]
    args.append(CALLBACK)
    prefix = unit.name + "::" if qualified else ""
    return "QNetworkReply* %sdo%s(%s)" % (prefix, upper_first(name), ", ".join(args))


def filter_signature(unit, builder, keys, qualified=False):
    args = ", ".join("%s %s" % (kind, arg) for (_, kind), arg in zip(keys, argument_names(keys, ())))
    prefix = unit.name + "::" if qualified else ""
    return "%s* %s%s(%s)" % (unit.name, prefix, builder, args)


STANDARD_SLOTS = ["onFailure", "onGet", "onPut", "onDelete", "onCount", "onDiscover"]


def entity_header(unit, source):
    cls = unit.name
    lines = [banner(source), "#pragma once", "", '#include "DocumentEntity.h"', '#include "%s.h"' % unit.record, "",
             "#include <QNetworkReply>", "", "namespace Nuvra {", "",
             "class %s : public DocumentEntity<%s> {" % (cls, unit.record), "    Q_OBJECT", "public:",
             "    ~%s() override;" % cls, ""]
    for key, kind in unit.fields:
        lines.append("    %s* set%s(%s value);" % (cls, key, kind))
        lines.append("    %s get%s();" % (kind, key))
    lines.append("")
    for op in ("Get", "Put", "Delete", "Count", "Discover"):
        lines.append("    QNetworkReply* do%s(%s);" % (op, CALLBACK))
    if unit.filters:
        lines.append("")
        for builder, _, keys in unit.filters:
            lines.append("    %s;" % filter_signature(unit, builder, keys))
    if unit.ops:
        lines.append("")
        for name, params, _, _ in unit.ops:
            lines.append("    %s;" % op_signature(unit, name, params))
    lines += ["", "public slots:"]
    for slot in STANDARD_SLOTS + ["on%s%d" % (upper_first(n), o) for n, _, _, o in unit.ops]:
        lines.append("    void %s(QNetworkReply* reply, QVariantMap json);" % slot)
    lines += ["};", "", "}  // namespace Nuvra", ""]
    return "\n".join(lines)


def entity_source(unit, source):
    cls, word, base = unit.name, unit.word, "DocumentEntity<%s>" % unit.record
    lines = [banner(source), '#include "%s.h"' % cls, "", "namespace Nuvra {", "",
             "%s::~%s() = default;" % (cls, cls), ""]
    for key, kind in unit.fields:
        lines += ["%s* %s::set%s(%s value)" % (cls, cls, key, kind), "{",
                  '    %s::setValue(QStringLiteral("%s"), QVariant(value));' % (base, key), "    return this;", "}", "",
                  "%s %s::get%s()" % (kind, cls, key), "{",
                  '    return %s::getValue(QStringLiteral("%s"))%s;' % (base, key, TYPES[kind][1]), "}", ""]
    for op in ("get", "put", "delete"):
        Op = upper_first(op)
        lines += ["QNetworkReply* %s::do%s(%s)" % (cls, Op, CALLBACK), "{",
                  '    return invoke%s("entities/%s/%s", "entities/%s/multi%s", "on%s", "onFailure", receiver, success,'
                  % (Op, word, op, word, op, Op), "                     failure);", "}", ""]
    for op in ("count", "discover"):
        Op = upper_first(op)
        lines += ["QNetworkReply* %s::do%s(%s)" % (cls, Op, CALLBACK), "{",
                  '    return setResponse(method("entities/%s/%s", this, "on%s", "onFailure"), receiver, success, failure);'
                  % (word, op, Op), "}", ""]
    for builder, name, keys in unit.filters:
        lines += [filter_signature(unit, builder, keys, qualified=True), "{", "    QVariantMap filter;"]
        for (key, _), arg in zip(keys, argument_names(keys, ())):
            lines.append('    filter.insert(QStringLiteral("%s"), QVariant(%s));' % (key, arg))
        lines += ['    setFilterParameter(QStringLiteral("%s"), filter);' % name, "    return this;", "}", ""]
    for name, params, sends_id, overload in unit.ops:
        lines += [op_signature(unit, name, params, qualified=True), "{"]
        for (key, _), arg in zip(params, argument_names(params)):
            lines.append('    setParameter(QStringLiteral("%s"), QVariant(%s));' % (key, arg))
        if sends_id:
            lines.append('    setParameter(QStringLiteral("id"), QVariant(getFirst()->getID()));')
        lines += ['    return setResponse(method("entities/%s/%s", this, "on%s%d", "onFailure"), receiver, success, failure);'
                  % (word, name, upper_first(name), overload), "}", ""]
    typed = '    %s* self = this;' % cls
    arg = 'QGenericArgument("Nuvra::%s*", &self)' % cls
    for op in ("Get", "Put", "Delete"):
        lines += ["void %s::on%s(QNetworkReply* reply, QVariantMap json)" % (cls, op), "{", typed,
                  '    handle%s(reply, json.value(QStringLiteral("result")), %s);' % (op, arg), "}", ""]
    for op in ("Count", "Discover"):
        lines += ["void %s::on%s(QNetworkReply* reply, QVariantMap json)" % (cls, op), "{",
                  '    handle%s(reply, json.value(QStringLiteral("result")));' % op, "}", ""]
    lines += ["void %s::onFailure(QNetworkReply* reply, QVariantMap json)" % cls, "{",
              "    handleFailure(reply, json);", "}", ""]
    for name, _, _, overload in unit.ops:
        lines += ["void %s::on%s%d(QNetworkReply* reply, QVariantMap json)" % (cls, upper_first(name), overload), "{",
                  '    handleGeneric(reply, json.value(QStringLiteral("result")));', "}", ""]
    lines += ["}  // namespace Nuvra", ""]
    return "\n".join(lines)


def generate(units, source):
    files = {}
    for unit in units:
        files[unit.record + ".h"] = record_header(unit, source)
        files[unit.record + ".cpp"] = record_source(unit, source)
        if unit.kind == "set":
            files[unit.name + ".h"] = entity_header(unit, source)
            files[unit.name + ".cpp"] = entity_source(unit, source)
    return files


def main(argv):
    if len(argv) == 3 and argv[1] == "--list":
        mode, out, table = "list", None, argv[2]
    elif len(argv) == 4 and argv[1] == "--out":
        mode, out, table = "write", argv[2], argv[3]
    else:
        sys.stderr.write(__doc__)
        return 2
    try:
        units = parse(table)
    except (OSError, TableError) as error:
        sys.stderr.write("entitygen: %s\n" % error)
        return 1
    if mode == "list":
        print("\n".join(outputs(units)))
        return 0
    os.makedirs(out, exist_ok=True)
    for name, text in generate(units, os.path.basename(table)).items():
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
