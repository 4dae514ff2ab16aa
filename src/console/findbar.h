#ifndef FINDBAR_H
#define FINDBAR_H

#include <QWidget>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QToolButton;

// The bar under the console in which the user says what to find. It searches nothing itself: it
// says what the user wants through its signals, and the console, which searches, tells it what
// was found through its slots.
//
// The window sends every key to the device, so no key the bar gets ever leaves it: keys the bar's
// widgets do not use are taken by the bar, and no shortcut outside the bar is offered them.
class FindBar : public QWidget
{
    Q_OBJECT

public:
    explicit FindBar(QWidget *parent = nullptr);

    QString text() const;
    bool matchCase() const;
    bool regularExpression() const;
    // Gives the keyboard to the text field with its text selected: Enter and F3 look for it
    // again, and what is typed replaces it.
    void focusQuery();

public slots:
    // index: of the current match, 1 for the topmost; -1 when there is none or it is not known yet.
    // gaveUp: the expression was too complex to search some lines with, which may hold more.
    void showCount(int index, int total, bool complete, bool gaveUp = false);
    void showWrappedToBottom();
    void showWrappedToTop();
    // Shown until the query changes.
    void showInvalidPattern(const QString &error);

signals:
    // On every change of the text and of either box.
    void queryChanged(const QString &text, bool matchCase, bool regularExpression);
    // The next match up, towards older text: Enter or F3.
    void nextRequested();
    // The next match down, towards newer text: Shift+Enter or Shift+F3.
    void previousRequested();
    // Escape or the close button.
    void closeRequested();

protected:
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent *event) override;

private:
    enum class Look { Plain, NoMatches, InvalidPattern };
    enum class Request { None, Next, Previous, Close };

    static Request requestOf(const QKeyEvent *event);
    void run(Request request);
    void queryEdited();
    void setLook(Look newLook);
    void applyLook();

    QLineEdit *field = nullptr;
    QToolButton *nextButton = nullptr;
    QToolButton *previousButton = nullptr;
    QCheckBox *matchCaseBox = nullptr;
    QCheckBox *regularExpressionBox = nullptr;
    QLabel *status = nullptr;
    QLabel *notice = nullptr;
    QToolButton *closeButton = nullptr;
    Look look = Look::Plain;
};

#endif // FINDBAR_H
