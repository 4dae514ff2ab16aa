#include "console/linelayouts.h"

#include <QPainter>
#include <QTextDocument>

#include <algorithm>
#include <climits>
#include <cmath>

// Lays the text out in rows of the given width, as a plain text edit lays out its paragraphs, and
// returns the height they take: a font with a negative leading (DejaVu Sans Mono) has its rows
// that much closer together, the last one whole.
qreal LineLayouts::layOutRows(QTextLayout &layout, qreal width)
{
    qreal y = 0;
    qreal bottom = 0;
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        row.setLeadingIncluded(true);
        row.setLineWidth(width);
        row.setPosition(QPointF(margin, y));
        bottom = y + row.height();
        y = bottom;
        if (row.leading() < 0)
            y += std::ceil(row.leading());
    }
    layout.endLayout();
    return bottom;
}

LineLayouts::LineLayouts(const Scrollback &store, ConsoleStyles &styles)
    : store(store)
    , styles(styles)
    , option(QTextDocument().defaultTextOption())
{
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void LineLayouts::setFont(const QFont &newFont)
{
    font = newFont;
    forgetAll();
    QTextLayout empty(QString(), font);
    emptyRow = layOutRows(empty, 1000);
}

void LineLayouts::setWidth(int width)
{
    if (width == viewWidth)
        return;
    viewWidth = width;
    forgetAll();
}

LineLayouts::Laid &LineLayouts::laid(qint64 line)
{
    auto known = layouts.find(line);
    if (known != layouts.end())
        return *known->second;

    auto made = std::make_unique<Laid>();
    QTextLayout &layout = made->layout;
    layout.setText(store.text(line).toString());
    layout.setFont(font);
    layout.setTextOption(option);
    // The lines in view are drawn again and again while the device talks: their shaped glyphs
    // are kept rather than made anew for every frame.
    layout.setCacheEnabled(true);
    QVector<QTextLayout::FormatRange> formats;
    store.forEachStretch(line, [&](QStringView piece, const TextStyle &style, int from) {
        if (!style.isPlain())
            formats.append({from, int(piece.size()), styles.format(style)});
    });
    layout.setFormats(formats);

    made->height
            = layOutRows(layout, (viewWidth > 0 ? qreal(viewWidth) : qreal(INT_MAX)) - 2 * margin);
    // Lines outside the view are laid out too (a screen reader reads the console line by line,
    // and the view looks ahead), but they are not kept for long: past a few hundred, those the
    // view does not use go, and with them their memory.
    constexpr std::size_t mostAside = 256;
    const auto kept = [](qint64 first, qint64 last) {
        return last >= first ? std::size_t(last - first + 1) : std::size_t(0);
    };
    // Counted over the kept lines, so that a view of more lines than that still sweeps only once
    // in a few hundred layouts.
    const std::size_t most
            = mostAside + kept(keptFirst, keptLast) + kept(alsoKeptFirst, alsoKeptLast);
    if (layouts.size() > most && !isKept(line)) {
        for (auto it = layouts.begin(); it != layouts.end();)
            it = isKept(it->first) ? std::next(it) : layouts.erase(it);
    }
    return *layouts.emplace(line, std::move(made)).first->second;
}

bool LineLayouts::isKept(qint64 line) const
{
    return (line >= keptFirst && line <= keptLast)
            || (line >= alsoKeptFirst && line <= alsoKeptLast);
}

const QTextLayout &LineLayouts::layout(qint64 line)
{
    return laid(line).layout;
}

qreal LineLayouts::height(qint64 line)
{
    return laid(line).height;
}

qreal LineLayouts::rowTop(qint64 line, int row)
{
    const QTextLayout &layout = laid(line).layout;
    if (layout.lineCount() == 0)
        return 0;
    return layout.lineAt(std::clamp(row, 0, layout.lineCount() - 1)).y();
}

int LineLayouts::rowOf(qint64 line, int column)
{
    const QTextLayout &layout = laid(line).layout;
    const QTextLine row = layout.lineForTextPosition(column);
    return row.isValid() ? row.lineNumber() : std::max(layout.lineCount() - 1, 0);
}

void LineLayouts::keepOnly(qint64 first, qint64 last, qint64 alsoFirst, qint64 alsoLast)
{
    keptFirst = first;
    keptLast = last;
    alsoKeptFirst = alsoFirst;
    alsoKeptLast = alsoLast;
    for (auto it = layouts.begin(); it != layouts.end();)
        it = isKept(it->first) ? std::next(it) : layouts.erase(it);
}

void LineLayouts::draw(QPainter *painter, qint64 line, qreal y,
        const QVector<QTextLayout::FormatRange> &over, const QRectF &clip)
{
    laid(line).layout.draw(painter, QPointF(0, y), over, clip);
}
