// The translator's argument list: built from argv (with the bundle's
// arguments when it was opened without any), or split from one command line;
// its one-line form is the single-instance message.
#pragma once

#include <QString>
#include <QStringList>

class AsCommandLineArguments {
public:
    // bundleArguments stands in for the bundle's own arguments: read when the
    // list is empty or holds one "-psn_" argument, split at every single space.
    AsCommandLineArguments(int argc, char** argv, const QString& bundleArguments = QString());
    explicit AsCommandLineArguments(const QString& commandLine);
    AsCommandLineArguments(const AsCommandLineArguments& other) = default;
    AsCommandLineArguments& operator=(const AsCommandLineArguments& other) = default;
    virtual ~AsCommandLineArguments() = default;

    const QStringList& asArgs() const { return m_args; }
    void asCopy(const AsCommandLineArguments& other) { m_args = other.m_args; }
    // Joined by single spaces; an element with a space is wrapped in double quotes.
    QString asArguments() const;
    // Appends the tokens of one command line (quotes, backslash-quote, white space).
    void asProcessLine(const QString& line);

private:
    QStringList m_args;
};
