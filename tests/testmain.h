#ifndef TESTMAIN_H
#define TESTMAIN_H

#include "displayscale.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Sets the application up as the program's own main() does, so that the window is tested at the
// display's scale as users see it. The offscreen platform's screen has 100 dpi unless told
// otherwise; the tests see the 96 dpi display the window is laid out for, or the one QT_FONT_DPI
// gives.
// The logs and the settings of a test program go to a folder of its own, never the user's.
inline void prepareTestApplication()
{
    if (qEnvironmentVariableIsEmpty("QT_FONT_DPI"))
        qputenv("QT_FONT_DPI", "96");
    static const QTemporaryDir home;
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral("state"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    scaleWithTheDisplay();
}

// A test program's main, with the application set up as above.
#define VESK_TEST_MAIN(TestObject)                                                                 \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        prepareTestApplication();                                                                  \
        QApplication app(argc, argv);                                                              \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

#endif // TESTMAIN_H
