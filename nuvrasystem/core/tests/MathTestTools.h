// Outside readers for the transcoder tests: xmllint for well-formedness,
// pandoc as an independent reading of LaTeX, and a normal form that lets two
// MathML documents be compared by meaning rather than by text.
#pragma once

#include <QString>
#include <QStringList>

namespace MathTestTools {

// The named entities the LaTeX converter writes (big operators), declared with
// their MathML values so that plain XML tools accept them.
QString mathmlEntityDoctype();

// Empty when xmllint reads the document (after mathmlEntityDoctype()) as
// well-formed; otherwise xmllint's complaint, or why it could not be run.
QString xmllintErrors(const QString& mathml);

bool pandocAvailable();
// pandoc's MathML for each LaTeX formula, in order; empty on failure.
QStringList pandocMathml(const QStringList& formulas, QString* error);

// Structure and token texts only: rows are flattened, under/over scripts are
// taken as sub/superscripts, function names are one kind whatever their tag,
// attributes, annotations and invisible operators are dropped. Empty text
// and a message in *error when the document cannot be read.
QString normalForm(const QString& mathml, QString* error = nullptr);

} // namespace MathTestTools
