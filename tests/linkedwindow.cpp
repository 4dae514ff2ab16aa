#include "linkedwindow.h"

#include <QTest>

LinkedWindow::LinkedWindow(bool listed)
    : window(ports.lister())
{
    if (listed)
        ports.ports = {device.entry()};
    window.show();
}

bool LinkedWindow::waitUntilLinked(int timeoutMs)
{
    return QTest::qWaitFor([this] { return isLinked(); }, timeoutMs);
}

QByteArray LinkedWindow::deviceGot()
{
    received += device.readAll();
    return received;
}

QWidget *LinkedWindow::focused()
{
    return window.focusWidget() ? window.focusWidget() : &window;
}

void LinkedWindow::type(const QString &text, Qt::Key key)
{
    QTest::sendKeyEvent(QTest::Click, focused(), key, text, Qt::NoModifier);
}
