// The termination signals as calls from the event loop: each of SIGTERM,
// SIGINT and SIGHUP, sent to the process by another thread or by the
// process itself, reaches the slot once and leaves the process running; a
// signal sent before the event loop runs waits for it; and the signals'
// earlier handling comes back when the object goes.

#include <signal.h>

#include <QSignalSpy>
#include <QtTest>
#include <thread>

#include "session/EndingSignals.h"

class EndingSignalsTest : public QObject {
  Q_OBJECT

 private slots:
  void eachSignalReachesTheEventLoop_data() {
    QTest::addColumn<int>("nSignal");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("bFromAnotherThread");
    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM" << false;
    QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT" << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP" << false;
    // kill(1) hands a process's signal to any of its threads.
    QTest::newRow("SIGTERM to another thread") << int(SIGTERM) << "SIGTERM" << true;
    QTest::newRow("SIGHUP to another thread") << int(SIGHUP) << "SIGHUP" << true;
  }
  void eachSignalReachesTheEventLoop() {
    QFETCH(int, nSignal);
    QFETCH(QString, name);
    QFETCH(bool, bFromAnotherThread);
    EndingSignals endings;
    QVERIFY(endings.IsActive());
    QSignalSpy spy(&endings, &EndingSignals::endingRequested);
    if (bFromAnotherThread) {
      std::thread([nSignal] { raise(nSignal); }).join();
    } else {
      QCOMPARE(kill(getpid(), nSignal), 0);
    }
    // Nothing happens inside the handler: the call waits for the event loop.
    QCOMPARE(spy.size(), 0);
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(spy[0][0].toInt(), nSignal);
    QCOMPARE(QString::fromStdString(EndingSignals::NameOf(nSignal)), name);
  }

  void signalsThatComeTogetherAreEachTold() {
    EndingSignals endings;
    QSignalSpy spy(&endings, &EndingSignals::endingRequested);
    for (const int nSignal : {SIGHUP, SIGTERM, SIGINT}) raise(nSignal);
    QTRY_COMPARE(spy.size(), 3);
    QCOMPARE(spy[0][0].toInt(), int(SIGHUP));
    QCOMPARE(spy[1][0].toInt(), int(SIGTERM));
    QCOMPARE(spy[2][0].toInt(), int(SIGINT));
  }

  void theEarlierHandlingComesBack() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before[3];
    const int caught[] = {SIGTERM, SIGINT, SIGHUP};
    for (int i = 0; i < 3; ++i) QCOMPARE(sigaction(caught[i], &ignore, &before[i]), 0);
    {
      EndingSignals endings;
      struct sigaction now {};
      QCOMPARE(sigaction(SIGTERM, nullptr, &now), 0);
      QVERIFY(now.sa_handler != SIG_IGN && now.sa_handler != SIG_DFL);
      // Only one at a time: a second one catches nothing.
      EndingSignals second;
      QVERIFY(!second.IsActive());
    }
    for (int i = 0; i < 3; ++i) {
      struct sigaction after {};
      QCOMPARE(sigaction(caught[i], nullptr, &after), 0);
      QVERIFY2(after.sa_handler == SIG_IGN,
               qPrintable(QString::fromStdString(EndingSignals::NameOf(caught[i]))));
      sigaction(caught[i], &before[i], nullptr);
    }
    // And a new object may catch them again.
    EndingSignals again;
    QVERIFY(again.IsActive());
  }
};

QTEST_GUILESS_MAIN(EndingSignalsTest)
#include "ending_signals_test.moc"
