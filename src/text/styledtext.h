#ifndef STYLEDTEXT_H
#define STYLEDTEXT_H

#include <QHashFunctions>
#include <QString>
#include <QStringView>
#include <QVector>

// How the device asked for a stretch of its text to look. A colour is 0 for the console's own, or
// 0xRRGGBB with namedColour set for one the device named.
struct TextStyle
{
    static constexpr quint32 namedColour = 0x01000000;

    quint32 foreground = 0;
    quint32 background = 0;
    bool underline = false;
    bool inverse = false;

    bool isPlain() const { return *this == TextStyle(); }
    friend bool operator==(const TextStyle &a, const TextStyle &b)
    {
        return a.foreground == b.foreground && a.background == b.background
                && a.underline == b.underline && a.inverse == b.inverse;
    }
    friend bool operator!=(const TextStyle &a, const TextStyle &b) { return !(a == b); }
};

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
inline size_t qHash(const TextStyle &style, size_t salt = 0)
#else
inline uint qHash(const TextStyle &style, uint salt = 0)
#endif
{
    return ::qHash(quint64(style.foreground) << 32 | style.background, salt)
            ^ (uint(style.underline) | uint(style.inverse) << 1);
}

// Text for the console with the places where its style changes. Before the first change, and
// all through when there is none (the usual case), the text is plain.
struct StyledText
{
    struct Change
    {
        int at; // index into text
        TextStyle style;
    };

    QString text;
    QVector<Change> changes;

    TextStyle styleAtEnd() const { return changes.isEmpty() ? TextStyle() : changes.last().style; }

    void append(QStringView piece, const TextStyle &style)
    {
        if (piece.isEmpty())
            return;
        if (style != styleAtEnd())
            changes.append({int(text.size()), style});
        text += piece;
    }

    void append(const StyledText &other)
    {
        other.forEachStretch(
                [this](QStringView piece, const TextStyle &style) { append(piece, style); });
    }

    // Calls show(piece, style) for each stretch of the text in one style, in order.
    template <typename Show> void forEachStretch(Show show) const
    {
        int from = 0;
        TextStyle style;
        for (const Change &change : changes) {
            if (change.at > from)
                show(QStringView(text).mid(from, change.at - from), style);
            from = change.at;
            style = change.style;
        }
        if (text.size() > from)
            show(QStringView(text).mid(from), style);
    }
};

// What the console is to show next: its last line, the one the device is writing, cut back to its
// first `keep` UTF-16 units (left whole when keep is -1), then the text appended. A plain append
// keeps the whole line.
struct ConsoleText : StyledText
{
    ConsoleText() = default;
    // The text appended, the last line left whole.
    explicit ConsoleText(const StyledText &text)
        : StyledText(text)
    { }

    int keep = -1;
};

#endif // STYLEDTEXT_H
