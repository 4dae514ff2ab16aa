#ifndef WARNING_H
#define WARNING_H

class QString;
class QWidget;

// Tells the user of a problem without blocking the window: the link and the console go on while
// the message shows.
void showWarning(QWidget *parent, const QString &message);

#endif // WARNING_H
