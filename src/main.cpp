/*
 * Shows the main window and runs Qt's event loop.
 */
#include "displayscale.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Comes before QApplication, whose construction reads Qt's scaling settings.
    scaleWithTheDisplay();
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
