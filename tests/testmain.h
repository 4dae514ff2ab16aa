#ifndef TESTMAIN_H
#define TESTMAIN_H

#include "displayscale.h"

#include <QApplication>
#include <QTest>

// A test program's main, which sets the application up as the program's own main() does, so that
// the window is tested at the display's scale as users see it.
#define VESK_TEST_MAIN(TestObject)                                                                 \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        scaleWithTheDisplay();                                                                     \
        QApplication app(argc, argv);                                                              \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

#endif // TESTMAIN_H
