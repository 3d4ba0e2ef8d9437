// The log of a run without a display: the form of its lines (journal
// priorities or plain lines), which priorities each detail shows, texts of
// several lines on one, how it recognises the journal's stream, the group's
// messages as warnings, and the lines of failures, recoveries, e-mail
// outcomes and, when verbose, of every event recorded.

#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/alerts/MailOutcome.h"
#include "engine/ping/Pinger.h"
#include "engine/target/Target.h"
#include "engine/target/TargetList.h"
#include "session/LogNotices.h"
#include "session/ServiceLog.h"
#include "tests/support/FakeClock.h"

namespace {

// A log that writes into memory.
class CapturedLog {
 public:
  // m_log is built on m_pFile, so this relies on m_pFile being declared before it: members are
  // initialised in the order of declaration, not in the order written here.
  CapturedLog(LogDetail detail, bool bJournal) : m_pFile(std::tmpfile()), m_log(detail, bJournal, m_pFile) {}
  ~CapturedLog() { std::fclose(m_pFile); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  ServiceLog& Log() { return m_log; }
  // Everything written so far.
  QString Text() const {
    // The log writes through the same FILE, so text may still sit in its buffer. The flush comes
    // before the switch from writing to reading.
    std::fflush(m_pFile);
    std::string text;
    std::rewind(m_pFile);
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, m_pFile)) > 0) text.append(buffer, n);
    // Leaves the position at the end, so that lines logged after a call of Text() follow the
    // earlier ones. everyEventIsToldWhenVerbose reads the same log twice and depends on this.
    std::fseek(m_pFile, 0, SEEK_END);
    return QString::fromStdString(text);
  }

 private:
  std::FILE* m_pFile;
  ServiceLog m_log;
};

// The target keeps to the clock of the test, the same one that is given to LogNotices, so that
// both see the same time when the test advances it.
std::unique_ptr<CTarget> Target(const IClock& clock, const std::string& description, const std::string& ip) {
  auto t = std::make_unique<CTarget>(clock);
  t->m_strDescription = description;
  t->m_strIpAddress = ip;
  t->m_strFileName = "t.qtf";
  return t;
}

}  // namespace

// Lets the test tables carry the two enums in a QVariant, which addColumn and QFETCH need. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(LogDetail)
Q_DECLARE_METATYPE(LogPriority)

class ServiceLogTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs the slot with the suffix _data first, then the test of the same name once for
  // each row.
  void linesHaveTheFormOfTheirStream_data() {
    QTest::addColumn<LogDetail>("detail");
    QTest::addColumn<bool>("bJournal");
    QTest::addColumn<LogPriority>("priority");
    QTest::addColumn<QString>("expected");  // "" when the line is left out
    const LogDetail quiet = LogDetail::quiet, normal = LogDetail::normal, verbose = LogDetail::verbose;
    // The digit in angle brackets is the syslog level that journald reads from the start of a
    // line: 3 for an error down to 7 for debug.
    QTest::newRow("journal error") << normal << true << LogPriority::error << "<3>x\n";
    QTest::newRow("journal warning") << normal << true << LogPriority::warning << "<4>x\n";
    QTest::newRow("journal notice") << normal << true << LogPriority::notice << "<5>x\n";
    QTest::newRow("journal info") << normal << true << LogPriority::info << "<6>x\n";
    QTest::newRow("journal debug, normal") << normal << true << LogPriority::debug << "";
    QTest::newRow("journal debug, verbose") << verbose << true << LogPriority::debug << "<7>x\n";
    // Without the journal the program's name leads the line, and only errors and warnings get a
    // word for their priority. Notices and debug lines look alike.
    QTest::newRow("plain error") << normal << false << LogPriority::error << "quillmere: error: x\n";
    QTest::newRow("plain warning") << normal << false << LogPriority::warning << "quillmere: warning: x\n";
    QTest::newRow("plain notice") << normal << false << LogPriority::notice << "quillmere: x\n";
    QTest::newRow("plain debug, verbose") << verbose << false << LogPriority::debug << "quillmere: x\n";
    QTest::newRow("quiet keeps errors") << quiet << true << LogPriority::error << "<3>x\n";
    QTest::newRow("quiet keeps warnings")
        << quiet << false << LogPriority::warning << "quillmere: warning: x\n";
    QTest::newRow("quiet leaves notices out") << quiet << true << LogPriority::notice << "";
    QTest::newRow("quiet leaves information out") << quiet << true << LogPriority::info << "";
  }
  void linesHaveTheFormOfTheirStream() {
    QFETCH(LogDetail, detail);
    QFETCH(bool, bJournal);
    QFETCH(LogPriority, priority);
    QFETCH(QString, expected);
    CapturedLog log(detail, bJournal);
    log.Log().Write(priority, "x");
    QCOMPARE(log.Text(), expected);
    // Shows() has to agree with Write(): a row that expects an empty text also expects the
    // priority not to be shown.
    QCOMPARE(log.Log().Shows(priority), !expected.isEmpty());
  }

  void aTextOfSeveralLinesIsWrittenAsOne_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("one line") << "started"
                              << "started";
    // A run of line breaks becomes ": " after a word, but only a space after a full stop, as in
    // the next row.
    QTest::newRow("a paragraph after a name") << "Could not write file:  /w/a.qtf\n\nNo space left on device"
                                              << "Could not write file:  /w/a.qtf: No space left on device";
    QTest::newRow("a paragraph after a sentence")
        << "Some files could not be opened.\n\nTo clear up this warning, re-save the group"
        << "Some files could not be opened. To clear up this warning, re-save the group";
    QTest::newRow("three paragraphs") << "/g.qgf\n\nFile Version: 101\n\nGroup file version not supported."
                                      << "/g.qgf: File Version: 101: Group file version not supported.";
    // Breaks at either end are dropped without leaving a separator, and "\r\n" counts as one
    // break, so "\r\na\r\nb\n" gives "a: b".
    QTest::newRow("carriage returns and breaks at the ends") << "\r\na\r\nb\n"
                                                             << "a: b";
  }
  void aTextOfSeveralLinesIsWrittenAsOne() {
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(QString::fromStdString(ServiceLog::OneLine(text.toStdString())), line);
    CapturedLog log(LogDetail::normal, true);
    log.Log().Write(LogPriority::notice, text.toStdString());
    // The one newline counted is the one that ends the line. A second would make the journal take
    // the rest as another entry, without its priority.
    QCOMPARE(log.Text().count('\n'), 1);
  }

  // The service manager names the stream it connected standard error to; a
  // stream of another file, or none, is no journal.
  void theJournalIsKnownByItsStream() {
    // mkstemp writes the real name over the X's, so this must be a writable array. The same array
    // later serves to unlink the file.
    char path[] = "/tmp/quillmere-journal-XXXXXX";
    const int fd = mkstemp(path);
    QVERIFY(fd >= 0);
    struct stat st {};
    QCOMPARE(fstat(fd, &st), 0);
    // systemd sets JOURNAL_STREAM to the device and inode numbers in decimal, joined by a colon.
    // Here they are those of the temporary file that is about to become standard error.
    const QByteArray mine =
        QByteArray::number(qulonglong(st.st_dev)) + ":" + QByteArray::number(qulonglong(st.st_ino));
    // Same device, but an inode one higher: the device alone must not be enough for a match.
    const QByteArray other =
        QByteArray::number(qulonglong(st.st_dev)) + ":" + QByteArray::number(qulonglong(st.st_ino + 1));
    // Text still waiting in stderr goes to its old destination before the descriptor is pointed at
    // the temporary file.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    QVERIFY(dup2(fd, STDERR_FILENO) >= 0);
    // A null QByteArray means that the variable was not set, which differs from set but empty. It
    // is put back at the end only if it was set.
    const QByteArray before = qgetenv("JOURNAL_STREAM");
    qputenv("JOURNAL_STREAM", mine);
    const bool bMine = ServiceLog::StandardErrorIsJournal();
    qputenv("JOURNAL_STREAM", other);
    const bool bOther = ServiceLog::StandardErrorIsJournal();
    qputenv("JOURNAL_STREAM", "not a stream");
    const bool bGarbage = ServiceLog::StandardErrorIsJournal();
    qunsetenv("JOURNAL_STREAM");
    const bool bNone = ServiceLog::StandardErrorIsJournal();
    // Everything is restored before the first check of the results. A failing QVERIFY returns at
    // once and would otherwise leave standard error redirected for the tests that follow.
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(fd);
    unlink(path);
    if (!before.isNull()) qputenv("JOURNAL_STREAM", before);
    QVERIFY(bMine);
    QVERIFY(!bOther);
    QVERIFY(!bGarbage);
    QVERIFY(!bNone);
  }

  // Nobody answers: a message is logged as a warning with its caption, and
  // a question is never taken for a Yes.
  void theGroupsMessagesAreWarnings() {
    // The quiet detail leaves out notices and information, so these lines appear only if they are
    // logged as warnings or worse.
    CapturedLog log(LogDetail::quiet, true);
    LogPrompts prompts(log.Log());
    QCOMPARE(prompts.Show("Could not open file:  /g.qgf", "FILE ERROR", PromptIcon::none, PromptButtons::ok),
             PromptAnswer::ok);
    // An empty caption adds no prefix, so the line is just "<4>Delete?".
    QCOMPARE(prompts.Show("Delete?", "", PromptIcon::question, PromptButtons::yesNoCancel), PromptAnswer::no);
    QCOMPARE(log.Text(), QString("<4>FILE ERROR: Could not open file:  /g.qgf\n<4>Delete?\n"));
  }

  void failuresRecoveriesAndEmailsAreTold() {
    FakeClock clock;
    CapturedLog log(LogDetail::normal, true);
    LogNotices notices(log.Log(), clock);
    auto barn = Target(clock, "Barn", "198.18.1.6");
    // Only one bad ping is recorded below, so the "3 bad pings in a row" expected in the line
    // comes from this threshold, while the last result comes from the recorded event.
    barn->m_nBadPingsForFail = 3;
    barn->m_strEmail = "ops@example.org";
    barn->RecordEvent(EVENT_BAD_PING, PING_TIMEOUT);
    barn->m_bFailMode = true;
    barn->m_tFailModeSince = clock.WallSeconds();
    notices.OnFailureModeEntered(*barn);
    MailOutcome sent;
    sent.bSent = true;
    sent.nExitStatus = 0;
    notices.OnMailOutcome(*barn, sent);
    MailOutcome failed;
    failed.nExitStatus = 75;
    failed.strError = "msmtp: cannot connect";
    notices.OnMailOutcome(*barn, failed);
    // 125 seconds, which the recovery line has to give as "2 min 5 s".
    clock.AdvanceMs((2 * 60 + 5) * 1000);
    barn->m_bFailMode = false;
    // The start time is already cleared when the recovery is told, so the duration in the line
    // cannot be read from this field.
    barn->m_tFailModeSince = 0;
    notices.OnFailureModeLeft(*barn);
    // A target whose name is its address is named once.
    auto bare = Target(clock, "", "198.18.1.7");
    // A threshold of 1 gives the singular "1 bad ping". No event was recorded for this target, and
    // the line names no last result.
    bare->m_nBadPingsForFail = 1;
    notices.OnFailureModeEntered(*bare);
    // The last line ends with a newline too, and the empty part after it would otherwise count as
    // a sixth line.
    const QStringList lines = log.Text().split('\n', Qt::SkipEmptyParts);
    const QStringList expected = {
        QString("<4>Barn (198.18.1.6) has failed: 3 bad pings in a row, the last: ") +
            CPinger::GetResultText(PING_TIMEOUT),
        "<5>the failure e-mail about Barn (198.18.1.6) to ops@example.org was sent",
        "<4>the failure e-mail about Barn (198.18.1.6) to ops@example.org could not be sent: " +
            QString::fromStdString(MailFailureReason(failed)),
        "<5>Barn (198.18.1.6) answers again after 2 min 5 s in failure mode",
        "<4>198.18.1.7 has failed: 1 bad ping",
    };
    QCOMPARE(lines, expected);
  }

  // Verbose: one line per event since the last look, in order, also across
  // the end of the ring; a cleared history starts again.
  void everyEventIsToldWhenVerbose() {
    FakeClock clock;
    CapturedLog log(LogDetail::verbose, true);
    LogNotices notices(log.Log(), clock);
    TargetList targets;
    targets.m_pTargets[0] = Target(clock, "Barn", "198.18.1.6");
    targets.m_nTargets = 1;
    // The list owns the target, and the reference stays good because the slot is not refilled
    // during the test.
    CTarget& t = targets[0];
    t.RecordEvent(EVENT_RUN, 0);
    notices.LogNewEvents(targets);  // only notes where the history stands
    QCOMPARE(log.Text(), QString());
    // The third argument is in microseconds: 2500 is logged as 2.500 ms.
    t.RecordEvent(EVENT_GOOD_PING, 3, 2500);
    t.RecordEvent(EVENT_BAD_PING, PING_TIMEOUT);
    notices.LogNewEvents(targets);
    QCOMPARE(log.Text(),
             QString("<7>Barn (198.18.1.6): good ping, 2.500 ms\n<7>Barn (198.18.1.6): bad ping, ") +
                 CPinger::GetResultText(PING_TIMEOUT) + "\n");

    // Across the end of the ring.
    t.m_nHistoryPos = HISTORY_SIZE - 1;
    CapturedLog wrapped(LogDetail::verbose, false);
    LogNotices wrappedNotices(wrapped.Log(), clock);
    // A new LogNotices logs nothing at its first look, so the events already in the ring stay out
    // of the expected text.
    wrappedNotices.LogNewEvents(targets);
    // With the position set to HISTORY_SIZE - 1, the stop takes the last slot and the run goes to
    // slot 0. Both must come out, in this order.
    t.RecordEvent(EVENT_STOP, 0);
    t.RecordEvent(EVENT_RUN, 0);
    QVERIFY(t.m_bHistoryWrapped);
    wrappedNotices.LogNewEvents(targets);
    QCOMPARE(wrapped.Text(),
             QString("quillmere: Barn (198.18.1.6): stop\nquillmere: Barn (198.18.1.6): run\n"));

    // A cleared history: only what came after.
    CapturedLog cleared(LogDetail::verbose, true);
    LogNotices clearedNotices(cleared.Log(), clock);
    // This look notes a position that ClearHistory then makes stale. The next look must neither
    // repeat old events nor miss the new one.
    clearedNotices.LogNewEvents(targets);
    t.ClearHistory();
    t.RecordEvent(EVENT_ENABLED, 0);
    clearedNotices.LogNewEvents(targets);
    QCOMPARE(cleared.Text(), QString("<7>Barn (198.18.1.6): enabled\n"));

    // Not verbose: nothing of it.
    CapturedLog normal(LogDetail::normal, true);
    LogNotices normalNotices(normal.Log(), clock);
    normalNotices.LogNewEvents(targets);
    // Recorded between two looks, so it would be logged if the detail were verbose.
    t.RecordEvent(EVENT_GOOD_PING, 3);
    normalNotices.LogNewEvents(targets);
    QCOMPARE(normal.Text(), QString());
  }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(ServiceLogTest)
#include "service_log_test.moc"
