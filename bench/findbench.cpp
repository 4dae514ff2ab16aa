// Finding text in a full console's store, newest text first, without a window.
#include "findbench.h"

#include "bench.h"
#include "console/scrollback.h"
#include "console/textsearch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Notes the longest time between two turns of the event loop: a zero timer fires once a turn.
class TurnMeter : public QObject
{
public:
    TurnMeter()
    {
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, this, [this] {
            const auto now = Clock::now();
            worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
    }
    void start()
    {
        worst = 0;
        last = Clock::now();
        timer.start();
    }
    void stop() { timer.stop(); }
    double worst = 0;

private:
    QTimer timer;
    Clock::time_point last;
};

// A console's store of 50 MB of 80-column lines, put in as the window puts in what it reads,
// 64 KB at a time. Three words are planted: one only in the first line, one only in a line of the
// newest 5 MB, and one in every tenth line.
std::unique_ptr<Scrollback> findStore()
{
    constexpr int lineLength = 80;
    QByteArray bytes = eightyColumnLines(50 << 20, 3);
    const int lines = int(bytes.size() / lineLength);
    const auto plant = [&](int line, const char *word) {
        const qsizetype at = qsizetype(line) * lineLength + 30;
        bytes.replace(int(at), int(qstrlen(word)), word);
    };
    plant(0, "zebrafinch");
    plant(lines - 40000, "kingfisher");
    for (int line = 5; line < lines; line += 10)
        plant(line, "sparrow");
    auto store = std::make_unique<Scrollback>();
    for (qsizetype at = 0; at < bytes.size(); at += 64 * 1024) {
        StyledText read;
        read.append(QString::fromLatin1(bytes.mid(at, 64 * 1024)), TextStyle());
        store->apply(ConsoleText(read));
    }
    return store;
}

struct FindRun
{
    double firstMs = -1; // to the first match shown
    double countMs = -1; // to the whole count
    double worstTurnMs = 0; // the longest time the event loop did not turn meanwhile
    int total = 0;
    qint64 firstLine = -1;
};

FindRun timeFind(const Scrollback &store, const TextSearch::Query &query, int capMs)
{
    FindRun run;
    TextSearch search(store);
    TurnMeter turns;
    QEventLoop loop;
    const auto t0 = Clock::now();
    QObject::connect(&search, &TextSearch::currentChanged, &loop, [&](qint64 line) {
        if (line >= 0 && run.firstMs < 0) {
            run.firstMs = msSince(t0);
            run.firstLine = line - store.firstLine();
        }
    });
    QObject::connect(&search, &TextSearch::countChanged, &loop, [&](int total, bool complete) {
        run.total = total;
        if (complete && !search.isLooking()) {
            run.countMs = msSince(t0);
            loop.quit();
        }
    });
    QTimer::singleShot(capMs, &loop, &QEventLoop::quit);
    turns.start();
    search.start(query, store.end());
    loop.exec();
    turns.stop();
    run.worstTurnMs = turns.worst;
    return run;
}

void printFind(const char *what, const FindRun &run)
{
    std::printf("| %-38s | %8.0f | %6lld | %9.0f | %8d | %9.1f |\n", what, run.firstMs,
            run.firstLine, run.countMs, run.total, run.worstTurnMs);
    std::fflush(stdout);
}

} // namespace

void runFind(int capSeconds)
{
    std::printf("\nFinding in 50 MB of 80-column lines (the console's store, no window), newest "
                "first\n\n");
    const double rss0 = residentMB();
    const auto t0 = Clock::now();
    const auto store = findStore();
    std::printf("store: %lld lines, %.1f MB of text, built in %.0f ms, %.0f MB resident\n\n",
            store->lineCount(), store->characterCount() / 1048576.0, msSince(t0),
            residentMB() - rss0);

    std::printf("| %-38s | %8s | %6s | %9s | %8s | %9s |\n", "query (from the end)", "first ms",
            "line", "count ms", "matches", "turn ms");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", "----------------------------------------", "----------",
            "--------", "-----------", "----------", "-----------");
    const int cap = capSeconds * 1000;
    const auto query = [](const char *text, bool pattern = false) {
        TextSearch::Query q;
        q.text = QString::fromLatin1(text);
        q.regularExpression = pattern;
        return q;
    };
    printFind("a word only in the first line", timeFind(*store, query("zebrafinch"), cap));
    printFind("a word only in the newest 5 MB", timeFind(*store, query("kingfisher"), cap));
    printFind("a word in every tenth line", timeFind(*store, query("sparrow"), cap));
    printFind("the same as a regular expression", timeFind(*store, query("spar+ow", true), cap));
    printFind("a word found nowhere", timeFind(*store, query("nightingale"), cap));
    printFind("a letter (about 1.1 million matches)", timeFind(*store, query("e"), cap));
    printFind("an expression that backtracks without end",
            timeFind(*store, query("(\\w+\\s?)*$", true), cap));

    // What a query costs each line the device adds: lines appended one at a time, each followed
    // by a turn of the event loop (in which the search counts it), with no query and with one
    // whose count is done.
    const QByteArray lines = eightyColumnLines(20000 * 80, 4);
    TextSearch search(*store);
    const auto appendLines = [&](bool told) {
        const auto start = Clock::now();
        for (int at = 0; at < lines.size(); at += 80) {
            StyledText line;
            line.append(QString::fromLatin1(lines.mid(at, 80)), TextStyle());
            const Scrollback::Change &change = store->apply(ConsoleText(line));
            if (told)
                search.storeChanged(change);
            QCoreApplication::processEvents();
        }
        return msSince(start) * 1000.0 / 20000;
    };
    const double without = appendLines(false);
    search.start(query("sparrow"), store->end());
    QEventLoop loop;
    QObject::connect(&search, &TextSearch::countChanged, &loop, [&](int, bool complete) {
        if (complete)
            loop.quit();
    });
    loop.exec();
    const double with = appendLines(true);
    std::printf("\nappending an 80-column line: %.1f us with no query, %.1f us with one (%d "
                "matches counted)\n",
            without, with, search.total());
}
