#include "linkedwindow.h"
#include "testmain.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void startsUntitledAsVeskDebugWithItsFixedSizes();
    void buildsTheControlRowAboveTheConsole();
    void showsDisconnectedAtTheFirstTickWithoutDevice();
    void blackSwitchesOnlyTheConsoleAndBackExactly();
    void blackConsoleRendersGreenOnBlack();
    void theDevicesColoursFollowTheBlackSwitch();
    void redAndGreenLinesShowRedAndGreenInBothPalettes();
    void switchingBlackKeepsTheViewAndTheSelection();
    void clrEmptiesTheConsoleInEveryLinkState_data();
    void clrEmptiesTheConsoleInEveryLinkState();
    void consoleFontIsBoldTenPointFixedWidth();
    void separatorsStayOnOneLineAtTheDisplaysScale();
    void saveAsWritesTheConsolesText();
    void saveAsThatFailsSaysWhyAndLeavesNoFile();
};

namespace {

// Opens the console's right-click menu and picks Save As with its key, as a user would, and
// returns the file dialog that comes up.
QFileDialog *openSaveAs(MainWindow &window)
{
    QWidget *viewport = console(window)->viewport();
    QContextMenuEvent click(
            QContextMenuEvent::Mouse, QPoint(10, 10), viewport->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(viewport, &click);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (!menu)
        return nullptr;
    // Copy shows the key that copies here; Ctrl+C and Ctrl+A go to the device.
    QStringList items;
    for (const QAction *action : menu->actions())
        items.append(action->text());
    if (!items.contains(QStringLiteral("&Copy\tCtrl+Shift+C"))
            || !items.contains(QStringLiteral("Select All"))
            || !items.contains(QStringLiteral("&Save As\u2026"))) {
        qWarning("console menu: %s", qPrintable(items.join(QLatin1Char('|'))));
        return nullptr;
    }
    QTest::keyClick(menu, Qt::Key_S);
    QFileDialog *dialog = nullptr;
    if (!QTest::qWaitFor([&] { return (dialog = window.findChild<QFileDialog *>()) != nullptr; }))
        return nullptr;
    return dialog;
}

// Types the file's path into the dialog and saves, as the user does.
void chooseFile(QFileDialog *dialog, const QString &path)
{
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(path);
    static_cast<QDialog *>(dialog)->accept(); // what the dialog's Save button does
}

} // namespace

void WindowTest::startsUntitledAsVeskDebugWithItsFixedSizes()
{
    FakePortList ports;
    MainWindow window(&ports);
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Vesk Debug"));
    QCOMPARE(window.size(), QSize(550, 453));
    QCOMPARE(window.minimumSize(), QSize(550, 100));
    QCOMPARE(window.maximumSize(), QSize(1920, 1080));

    window.resize(100, 50);
    QCOMPARE(window.size(), QSize(550, 100));
    window.resize(4000, 4000);
    QCOMPARE(window.size(), QSize(1920, 1080));
}

void WindowTest::buildsTheControlRowAboveTheConsole()
{
    FakePortList ports;
    MainWindow window(&ports);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QPushButton *pause = pauseButton(window);
    QPushButton *clr = clrButton(window);
    QCheckBox *black = blackBox(window);
    Console *edit = console(window);
    QVERIFY(pause && clr && black && edit);

    QCOMPARE(pause->text(), QStringLiteral("Pause"));
    QVERIFY(pause->isCheckable());
    QVERIFY(!pause->isChecked());
    QCOMPARE(clr->text(), QStringLiteral("CLR"));
    QCOMPARE(black->text(), QStringLiteral("Black"));
    QVERIFY(!black->isChecked());

    QCOMPARE(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(consoleText(window).isEmpty());

    // The controls are packed to the left in one row; the console takes the rest of the height.
    QVERIFY(pause->geometry().right() < clr->geometry().left());
    QVERIFY(clr->geometry().right() < black->geometry().left());
    QVERIFY(black->geometry().right() < window.width() / 2);
    QVERIFY(pause->mapTo(&window, QPoint(0, pause->height())).y()
            < edit->mapTo(&window, QPoint()).y());
    QVERIFY(edit->height() > window.height() / 2);

    QVERIFY(window.menuBar()->actions().isEmpty());
    QCOMPARE(window.menuBar()->objectName(), QStringLiteral("menubar"));
    QCOMPARE(window.statusBar()->objectName(), QStringLiteral("statusbar"));
}

void WindowTest::showsDisconnectedAtTheFirstTickWithoutDevice()
{
    FakePortList ports;
    MainWindow window(&ports);
    window.show();
    QCOMPARE(statusText(window), QString());
    QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QStringLiteral("Disconnected"), 5000);
    QVERIFY(consoleText(window).isEmpty());
}

void WindowTest::blackSwitchesOnlyTheConsoleAndBackExactly()
{
    FakePortList ports;
    MainWindow window(&ports);
    window.show();
    Console *edit = console(window);
    const QPalette consoleAtStart = edit->palette();
    const QPalette windowAtStart = window.palette();
    const QPalette buttonAtStart = clrButton(window)->palette();
    const QPalette statusAtStart = window.statusBar()->palette();
    const QColor green(0, 255, 0);

    for (int round = 0; round < 3; ++round) {
        QTest::mouseClick(blackBox(window), Qt::LeftButton);
        QVERIFY(blackBox(window)->isChecked());
        const QPalette black = edit->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QCOMPARE(black.brush(group, QPalette::Base).color(), QColor(Qt::black));
            QCOMPARE(black.brush(group, QPalette::Base).style(), Qt::SolidPattern);
            QCOMPARE(black.brush(group, QPalette::Text).color(), green);
            QCOMPARE(black.brush(group, QPalette::Text).style(), Qt::SolidPattern);
            // Every other role comes from the window.
            QCOMPARE(black.brush(group, QPalette::Highlight),
                    windowAtStart.brush(group, QPalette::Highlight));
            QCOMPARE(black.brush(group, QPalette::Window),
                    windowAtStart.brush(group, QPalette::Window));
        }
        QCOMPARE(window.palette(), windowAtStart);
        QCOMPARE(clrButton(window)->palette(), buttonAtStart);
        QCOMPARE(window.statusBar()->palette(), statusAtStart);

        QTest::mouseClick(blackBox(window), Qt::LeftButton);
        QVERIFY(!blackBox(window)->isChecked());
        QCOMPARE(edit->palette(), consoleAtStart);
    }
}

void WindowTest::blackConsoleRendersGreenOnBlack()
{
    FakePortList ports;
    MainWindow window(&ports);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Console *edit = console(window);
    addPlainText(edit, QStringLiteral("GREEN ON BLACK 0123456789\nMMMMMMMMMMMMMMMMMMMMMMMMMMMM"));

    auto countPixels = [&] {
        const QImage image = edit->viewport()->grab().toImage();
        int black = 0;
        int green = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y) & 0xFFFFFF;
                black += pixel == 0x000000;
                green += pixel == 0x00FF00;
            }
        }
        return std::make_pair(black, green);
    };

    const auto normal = countPixels();
    QCOMPARE(normal.second, 0);

    blackBox(window)->setChecked(true);
    const auto black = countPixels();
    const int area = edit->viewport()->width() * edit->viewport()->height();
    QVERIFY2(black.first > area / 2, "the background is black");
    QVERIFY2(black.second > 50, "the text is green");
}

void WindowTest::theDevicesColoursFollowTheBlackSwitch()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    const QPalette normal = console(linked.window)->palette();
    QCOMPARE(normal.color(QPalette::Base), QColor(Qt::white));
    linked.device.write("\x1b[30mK\x1b[97mW\x1b[0;7mI\x1b[0m\x1b[31mR\x1b[0;40mD\x1b[0m\r\n");
    // Black text shows on the white console, white text gives way to the console's text colour,
    // inverse text is drawn in the console's colours swapped, red stays red, and the console's
    // black text on a black background gives way to white.
    const QString onWhite = QStringLiteral(
            "{fg 000000}K{}W{fg FFFFFF bg %1}I{fg AA0000}R{fg FFFFFF bg 000000}D\n")
                                    .arg(normal.color(QPalette::Text).name().mid(1).toUpper());
    QTRY_COMPARE(describedConsole(linked.window), onWhite);

    QTest::mouseClick(blackBox(linked.window), Qt::LeftButton);
    const QString onBlack
            = QStringLiteral("K{fg FFFFFF}W{fg 000000 bg 00FF00}I{fg AA0000}R{bg 000000}D\n");
    QCOMPARE(describedConsole(linked.window), onBlack);
    // Text that arrives on the black console follows the switch back as well.
    linked.device.write("\x1b[30mL\x1b[0m\r\n");
    QTRY_COMPARE(describedConsole(linked.window), onBlack + QStringLiteral("{}L\n"));

    QTest::mouseClick(blackBox(linked.window), Qt::LeftButton);
    QCOMPARE(describedConsole(linked.window), onWhite + QStringLiteral("{fg 000000}L\n"));
}

// The lines' pixels, grabbed from the screen: a line shows in a colour when some of its pixels are
// exactly that colour (the middle of a stroke) and none of them the other line's.
void WindowTest::redAndGreenLinesShowRedAndGreenInBothPalettes()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    linked.device.write(
            "\x1b[0;31mRRRRRRRRRRRRRRRR\x1b[0m\r\n\x1b[0;32mGGGGGGGGGGGGGGGG\x1b[0m\r\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("GGGGGGGGGGGGGGGG\n")));
    Console *edit = console(linked.window);
    const QRgb red = 0xAA0000;
    const QRgb green = 0x00AA00;

    const auto pixelsOf = [&](const QString &text, QRgb colour) {
        const qint64 line = lineStarting(edit->scrollback(), text);
        if (line < 0)
            return -1;
        const QRect first = edit->cursorRect({line, 0});
        const QRect last = edit->cursorRect({line, edit->scrollback().length(line)});
        const QImage image = edit->viewport()->grab().toImage();
        int count = 0;
        for (int y = first.top(); y <= last.bottom(); ++y) {
            for (int x = first.left(); x <= last.right(); ++x)
                count += image.rect().contains(x, y) && (image.pixel(x, y) & 0xFFFFFF) == colour;
        }
        return count;
    };
    const QString reds(16, QLatin1Char('R'));
    const QString greens(16, QLatin1Char('G'));
    for (const bool black : {false, true}) {
        blackBox(linked.window)->setChecked(black);
        QVERIFY2(pixelsOf(reds, red) > 20, black ? "black console" : "white console");
        QCOMPARE(pixelsOf(reds, green), 0);
        QVERIFY2(pixelsOf(greens, green) > 20, black ? "black console" : "white console");
        QCOMPARE(pixelsOf(greens, red), 0);
    }
}

// Switching draws white text again; the view, the selection and following stay as they were.
void WindowTest::switchingBlackKeepsTheViewAndTheSelection()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    Console *edit = console(linked.window);
    QByteArray lines;
    for (int i = 0; i < 200; ++i)
        lines += "\x1b[97mline " + QByteArray::number(i) + "\x1b[0m\r\n";
    linked.device.write(lines);
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("line 199\n")));
    QVERIFY(showsTheEnd(edit));

    blackBox(linked.window)->setChecked(true);
    linked.device.write("after\r\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("after\n")));
    QVERIFY(showsTheEnd(edit));
    blackBox(linked.window)->setChecked(false);
    QVERIFY(showsTheEnd(edit));

    edit->verticalScrollBar()->setSliderPosition(20);
    const qint64 top = topOfView(edit);
    const qint64 line30 = lineStarting(edit->scrollback(), QStringLiteral("line 30"));
    edit->select({line30, 0}, {line30, 7});
    blackBox(linked.window)->setChecked(true);
    QCOMPARE(describedFormatAt(edit, {line30, 0}), QStringLiteral("fg FFFFFF"));
    QCOMPARE(topOfView(edit), top);
    QCOMPARE(edit->selectedText(), QStringLiteral("line 30"));
    linked.device.write("more\r\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("more\n")));
    QCOMPARE(topOfView(edit), top);
    QCOMPARE(edit->selectedText(), QStringLiteral("line 30"));
}

void WindowTest::clrEmptiesTheConsoleInEveryLinkState_data()
{
    QTest::addColumn<bool>("deviceListed");
    QTest::addColumn<bool>("paused");
    QTest::newRow("no link") << false << false;
    QTest::newRow("linked") << true << false;
    QTest::newRow("paused") << true << true;
}

void WindowTest::clrEmptiesTheConsoleInEveryLinkState()
{
    QFETCH(bool, deviceListed);
    QFETCH(bool, paused);
    LinkedWindow linked(deviceListed);
    PtyDevice &device = linked.device;
    MainWindow &window = linked.window;
    const QString expectedStatus = deviceListed ? "Connected" : "Disconnected";
    QTRY_COMPARE(statusText(window), expectedStatus);

    blackBox(window)->setChecked(true);
    const QPalette black = console(window)->palette();
    if (deviceListed) {
        device.write("before\n");
        QTRY_VERIFY(consoleText(window).endsWith(QStringLiteral("before\n")));
    } else {
        addPlainText(console(window), QStringLiteral("old text"));
    }
    if (paused) {
        QTest::mouseClick(pauseButton(window), Qt::LeftButton);
        QTRY_COMPARE(statusText(window), QStringLiteral("Disconnected"));
    }

    const QList<QTime> separatorsBefore = separatorTimes(consoleText(window));
    QTest::mouseClick(clrButton(window), Qt::LeftButton);
    QCOMPARE(consoleText(window), QString());
    QCOMPARE(console(window)->palette(), black);
    QTest::mouseClick(clrButton(window), Qt::LeftButton);
    QCOMPARE(consoleText(window), QString());

    if (deviceListed && !paused) {
        // Text after the clearing goes in at the top of the console, with a separator in front
        // where more than 250 ms have passed since the last one: certainly not when it showed
        // within 250 ms of the last separator shown before the clearing.
        device.write("after\n");
        QTRY_VERIFY(consoleText(window).endsWith(QStringLiteral("after\n")));
        const QTime shown = QTime::currentTime();
        const QString afterText = consoleText(window);
        QCOMPARE(withoutSeparators(afterText), QStringLiteral("after\n"));
        if (afterText != QLatin1String("after\n"))
            QCOMPARE(separatorPattern().match(afterText).capturedStart(), 0);
        if (!separatorsBefore.isEmpty() && msecsAfter(separatorsBefore.last(), shown) <= 250)
            QCOMPARE(afterText, QStringLiteral("after\n"));

        // Clearing does not restart the clock: cleared more than 250 ms after the last
        // separator, the console gets one in front of the next text, however soon after the
        // clearing that comes.
        QTest::qWait(300);
        QTest::mouseClick(clrButton(window), Qt::LeftButton);
        device.write("later\n");
        QTRY_VERIFY(consoleText(window).endsWith(QStringLiteral("later\n")));
        QCOMPARE(separatorPattern().match(consoleText(window)).capturedStart(), 0);
        QCOMPARE(withoutSeparators(consoleText(window)), QStringLiteral("later\n"));
    }
    QTest::qWait(150); // a tick or more: clearing must not disturb the link
    QCOMPARE(statusText(window), paused ? QStringLiteral("Disconnected") : expectedStatus);
}

void WindowTest::consoleFontIsBoldTenPointFixedWidth()
{
    FakePortList ports;
    MainWindow window(&ports);
    const QFont font = console(window)->font();
    QCOMPARE(font.family(), QStringLiteral("Courier"));
    QCOMPARE(font.pointSize(), 10);
    QCOMPARE(font.weight(), int(QFont::Bold));
    QVERIFY(!font.italic());

    const QFontInfo resolved(font);
    QVERIFY2(resolved.fixedPitch(), qPrintable(resolved.family()));
    QVERIFY(resolved.bold());
    QVERIFY(!resolved.italic());
    QCOMPARE(resolved.pointSize(), 10);
}

// Runs with the other tests at 96 dpi, and on its own at 120, 144 and 192 dpi (QT_FONT_DPI), where
// a window that did not scale with its font would wrap every separator line.
void WindowTest::separatorsStayOnOneLineAtTheDisplaysScale()
{
    const int dpi = qEnvironmentVariableIntValue("QT_FONT_DPI");
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    QCOMPARE(qRound(linked.window.devicePixelRatioF() * 96), dpi);
    QCOMPARE(linked.window.size(), QSize(550, 453));
    QCOMPARE(console(linked.window)->font().pointSize(), 10);

    QTest::qWait(300); // a quiet spell: the next text gets a separator in front of it
    linked.device.write("after a quiet spell\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("after a quiet spell\n")));
    Console *edit = console(linked.window);
    const Scrollback &store = edit->scrollback();
    int separators = 0;
    for (qint64 line = store.firstLine(); line <= store.lastLine(); ++line) {
        if (!isSeparatorLine(store.text(line).toString()))
            continue;
        ++separators;
        QCOMPARE(edit->lineLayouts().rows(line), 1);
    }
    QVERIFY(separators >= 1);
}

void WindowTest::saveAsWritesTheConsolesText()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    // The device colours some of it: the file gets the text alone.
    // It edits a line too, as a shell does: the file gets the line as it reads after the edit. A
    // line separator is a line break there, as in the console.
    const QByteArray sent
            = "\x1b[0;32mfirst line\x1b[0m\r\n\x1b]0;title\x07no-brek\b\beak\xC2\xA0space, "
              "\x1b[1;31m\xC3\xA9\x1b[0m and \xE2\x82\xAC\xE2\x80\xA8next\r\n";
    linked.device.write(sent);
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("\u20AC\nnext\n")));

    QFileDialog *dialog = openSaveAs(linked.window);
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    const QString suggested = QFileInfo(dialog->selectedFiles().value(0)).fileName();
    QVERIFY2(QRegularExpression(QStringLiteral("^vesk-debug-\\d{8}-\\d{6}\\.txt$"))
                     .match(suggested)
                     .hasMatch(),
            qPrintable(suggested));

    // The device goes on talking while the dialog is open, and what it says is kept.
    linked.device.write("while saving\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("while saving\n")));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("console.txt"));
    chooseFile(dialog, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    QVERIFY(!saved.contains('\r'));
    const QString text = QString::fromUtf8(saved);
    QCOMPARE(withoutSeparators(text),
            QStringLiteral("first line\nno-break\u00A0space, \u00E9 and \u20AC\nnext\nwhile "
                           "saving\n"));
    QCOMPARE(text.count(separatorPattern()), linked.text().count(separatorPattern()));
    QCOMPARE(text.size(), linked.text().size());
    QVERIFY(linked.window.findChild<QMessageBox *>() == nullptr);
}

void WindowTest::saveAsThatFailsSaysWhyAndLeavesNoFile()
{
    // Fails for root too: a regular file cannot hold a file.
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    linked.device.write("something to save\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("save\n")));
    QTemporaryDir dir;
    const QString notAFolder = dir.filePath(QStringLiteral("plain-file"));
    QFile plain(notAFolder);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString path = notAFolder + QStringLiteral("/console.txt");

    QFileDialog *dialog = openSaveAs(linked.window);
    QVERIFY(dialog);
    chooseFile(dialog, path);

    QMessageBox *box = nullptr;
    QTRY_VERIFY((box = linked.window.findChild<QMessageBox *>()) && box->isVisible());
    QVERIFY2(box->text().contains(path), qPrintable(box->text()));
    QVERIFY2(QRegularExpression(QRegularExpression::escape(path) + QStringLiteral(": \\w.+"))
                     .match(box->text())
                     .hasMatch(),
            qPrintable(box->text()));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("plain-file")});
    QVERIFY(linked.isLinked());
    box->accept();
}

VESK_TEST_MAIN(WindowTest)
#include "tst_window.moc"
