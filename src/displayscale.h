#ifndef DISPLAYSCALE_H
#define DISPLAYSCALE_H

#include <QGuiApplication>

// The window and its font scale together with the display, as Qt 6 does by itself: laid out for
// 96 dpi, the window keeps its proportions at 120, 144 or 192 dpi, and a separator line still fits
// on one line of the console. The scale is used as the display gives it (1.25, 1.5), not rounded
// to a whole number. Must run before the application object exists.
inline void scaleWithTheDisplay()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
            Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#endif
}

#endif // DISPLAYSCALE_H
