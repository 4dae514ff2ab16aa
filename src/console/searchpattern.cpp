#include "console/searchpattern.h"

#include <QCoreApplication>

bool SearchPattern::compile(const Query &query)
{
    problem.clear();
    useRegularExpression = query.regularExpression;
    if (query.text.isEmpty())
        return false;
    if (!query.regularExpression) {
        plain = QStringMatcher(
                query.text, query.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive);
        plainLength = int(query.text.size());
        return true;
    }
    const QRegularExpression::PatternOptions options = query.matchCase
            ? QRegularExpression::NoPatternOption
            : QRegularExpression::CaseInsensitiveOption;
    pattern = QRegularExpression(query.text, options);
    if (!pattern.isValid()) {
        problem = QCoreApplication::translate("TextSearch", "%1 at character %2")
                          .arg(pattern.errorString())
                          .arg(pattern.patternErrorOffset() + 1);
        return false;
    }
    // A match of nothing has nothing to show, and a pattern such as "x*" finds one at every
    // character: PCRE2 is told to look on for a match of at least one character instead. Some
    // expressions take time that grows exponentially with the line ("(\w+\s?)*$"): a tenth of
    // PCRE2's own limit on its steps keeps any one line to about a millisecond, and the engine
    // gives up on a line past it rather than hold the window.
    const QRegularExpression bounded(
            QStringLiteral("(*NOTEMPTY)(*LIMIT_MATCH=1000000)") + query.text, options);
    if (bounded.isValid())
        pattern = bounded;
    pattern.optimize();
    return true;
}

int SearchPattern::countIn(QStringView line, bool *gaveUp) const
{
    int count = 0;
    *gaveUp = !forEachMatch(line, [&count](int, int) {
        ++count;
        return true;
    });
    return count;
}
