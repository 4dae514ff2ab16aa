#ifndef SEARCHPATTERN_H
#define SEARCHPATTERN_H

#include <QRegularExpression>
#include <QString>
#include <QStringMatcher>
#include <QStringView>

// What the user looks for in the console's lines: plain text, with or without case, or a regular
// expression. Matches never overlap, never span lines and are never empty.
class SearchPattern
{
public:
    struct Query
    {
        QString text;
        bool matchCase = false;
        bool regularExpression = false;
    };

    // Whether the query can be searched for: not empty, and a valid expression. error() says
    // what is wrong with an expression that is not.
    bool compile(const Query &query);
    QString error() const { return problem; }

    // Calls found(column, length) for each match in the line, in order, while it returns true.
    // Returns false when the expression engine gave up on the line before its end (an expression
    // that would take too long on it); the matches before that were reported.
    template <typename Found> bool forEachMatch(QStringView line, Found found) const;
    // The matches in the line, and whether the engine gave up on it.
    int countIn(QStringView line, bool *gaveUp) const;

private:
    bool useRegularExpression = false;
    int plainLength = 0;
    QStringMatcher plain;
    QRegularExpression pattern;
    QString problem;
};

template <typename Found> bool SearchPattern::forEachMatch(QStringView line, Found found) const
{
    if (useRegularExpression) {
        // The line stays where it is while it is searched: no copy is made of it.
        const QString text = QString::fromRawData(line.data(), int(line.size()));
        QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            if (!match.isValid())
                return false;
            if (match.capturedLength() > 0
                    && !found(int(match.capturedStart()), int(match.capturedLength())))
                return true;
        }
        return matches.isValid();
    }
    for (auto at = plain.indexIn(line, 0); at >= 0; at = plain.indexIn(line, at + plainLength)) {
        if (!found(int(at), plainLength))
            return true;
    }
    return true;
}

#endif // SEARCHPATTERN_H
