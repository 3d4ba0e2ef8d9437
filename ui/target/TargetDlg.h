#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "engine/alerts/MapiMail.h"
#include "engine/target/StoredFieldCopy.h"
#include "engine/target/Target.h"

class CPinger;
class IClock;
struct PingOutcome;
class IFileChooser;
class ISoundPlayer;
class IUserPrompts;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct TargetList;

// What the properties dialog needs from the main window.  Every pointer
// must stay valid while the dialog is open.
struct TargetDlgContext {
  const TargetList* pTargets = nullptr;  // the group, for the duplicate check
  CPinger* pPinger = nullptr;            // the one ping engine, for the Ping Test
  IUserPrompts* pPrompts = nullptr;      // every message box of the dialog
  IFileChooser* pFiles = nullptr;        // Load Target and Select WAV File
  ISoundPlayer* pSound = nullptr;        // the preview of a chosen WAV file
  IClock* pClock = nullptr;              // the time of the e-mail test's outcome
  bool bMapiAvailable = false;           // e-mail can be sent (looked up as the dialog opens)
  std::string strMailProblem;            // why not, for the Send Email box's tooltip
  std::string strTargetsDir;             // ends with '/'
  std::string strWavDir;                 // ends with '/'
  QWidget* pParent = nullptr;            // the window the dialog is modal over
  // The mail program now, for the e-mail test; empty: LookUpMailProgram (the settings).
  std::function<MailProgramChoice()> lookUpMailProgram;
};

// Shows target's properties dialog modally: add mode when target.m_strFileName
// is empty, else edit mode.  True when it ended with OK; the target then holds
// the validated settings (and in add mode the identity and file name that a
// Ping Test or Load Target gave it).  On Cancel everything the dialog changed
// is put back except Rst, which is done at once.
bool RunTargetDialog(CTarget& target, const TargetDlgContext& context);

// The properties dialog of one target.  It edits the target's fields in
// place, as the dialog's buttons need them (Ping Test and the check boxes
// take every value from the controls), the link quality settings beside
// the target file with them, and shows the statistics and the quality
// window live:
// while it exists it is the target's statistics view, so the scheduler's
// RefreshStatistics updates its readouts.  The statistics are the
// scheduler's and are never read back from the readouts.  Final: its
// constructor shows them through its own ShowStatistics.
class CTargetDlg final : public QDialog, public ITargetStatisticsView {
  Q_OBJECT

 public:
  CTargetDlg(CTarget& target, const TargetDlgContext& context);
  ~CTargetDlg() override;

  // A Ping Test has been started and has not ended yet.
  bool IsPingTestRunning() const { return m_nPingTestId != 0; }

  // The six statistics readouts, the Rst button and the last e-mail's
  // outcome (RefreshStatistics).
  void ShowStatistics(const CTarget& target) override;

 public slots:
  // Ends the dialog; any result but Accepted first puts the target back.
  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // What the dialog may change in the target, as it was when it opened:
  // the settings, and what Ping Test and Load Target note beside them.
  struct EditedFields {
    StoredFieldCopy settings;  // with the settings beside the target file
    bool bSpecsFromFile;
    PingReply testReply;
  };
  // What Load Target replaces beyond the edited fields, as it was before
  // the first load.
  struct BeforeLoad {
    StoredFieldCopy records;
    uint64_t nGoodRttSumMs;  // not stored, but derived anew from what a load reads
  };
  // An edit of a stored 8-bit text.  It shows the text decoded (Windows-1252
  // when it is not UTF-8) and gives the stored bytes back unchanged while
  // the user has not changed what it shows; a changed text is taken as the
  // UTF-8 the user typed.
  struct StoredTextEdit {
    QLineEdit* pEdit = nullptr;
    std::string strStored;  // the bytes shown last
    QString strShown;       // what the edit held right after showing them
    void Show(const std::string& stored);
    std::string Take() const;
  };
  // What the identity edits held when OK was last made available.
  struct OkIdentity {
    QString strIpAddress, strUrl;
    int32_t nTtl = 0, nMaxReplyTime = 0;
  };

  void CreateControls();
  void OnInitDialog();
  void OnPingTest();
  void OnPingTestDone(const PingOutcome& outcome);
  // Drops the Ping Test still running, if any.
  void CancelPingTest();
  void OnLoadTarget();
  void OnSelectWav();
  void OnResetEmailSent();
  void OnIdentityChanged();
  void OnPlayWav();
  void OnSendEmail();
  void OnEmailOnCritical();
  // The e-mail edit is enabled while e-mail can be sent and one of the two
  // e-mails is on.
  void UpdateEmailEdit();
  void OnOkButton();
  void OnTestEmail();
  void OnHelpInfo();

  // Shows every field in its control.
  void ShowFields();
  // Makes OK available (edit mode, a successful Ping Test, Load Target) or
  // not, for the identity the target holds now.
  void AllowOk(bool bAllowed);
  // True when the IP address, URL, TTL or maximum reply time edit holds
  // another value than OK was made available for.
  bool IsIdentityChanged() const;
  // OK is enabled while it is available and the identity is unchanged.
  void UpdateOkButton();
  // Takes the editable fields from the controls in exchange order, checking
  // each number.  Stops at the first that fails: its message is shown, it
  // gets the focus, and the fields after it keep their values.
  bool TakeFields();
  // True when another target of the group holds the IP address text ip.
  bool IsDuplicate(const std::string& ip) const;
  void Restore();

  CTarget& m_target;                          // the target being edited
  TargetDlgContext m_context;                 // the main window's services
  EditedFields m_opened;                      // the edited fields at opening
  std::unique_ptr<BeforeLoad> m_pBeforeLoad;  // set by the first Load Target
  uint64_t m_nPingTestId = 0;                 // the Ping Test's ping while it runs, else 0
  bool m_bOkAllowed = false;                  // OK may be used for m_okIdentity
  OkIdentity m_okIdentity;                    // the identity OK stands for
  bool m_bSpecsFromFileForOk = false;         // m_bSpecsFromFile when OK was made available
  bool m_bShowingFields = false;              // the fields are being shown, not edited
  StoredTextEdit m_description, m_ipAddress, m_url, m_email;

  QLineEdit* m_editDescription;
  QLineEdit* m_editIpAddress;
  QLineEdit* m_editUrl;
  QPushButton* m_btnPingTest;
  QPushButton* m_btnOk;
  QLineEdit* m_editPingRate;
  QLineEdit* m_editPingSize;
  QLineEdit* m_editTtl;
  QLineEdit* m_editMaxReplyTime;
  QLineEdit* m_editBadPingsForFail;
  QLineEdit* m_editGoodPingsToResume;
  QLineEdit* m_editFailPingRate;
  QCheckBox* m_chkPlayWav;
  QPushButton* m_btnSelectWav;
  QCheckBox* m_chkSendEmail;
  QPushButton* m_btnCancel;
  QLineEdit* m_editFileName;
  QLineEdit* m_editLogCleared;
  QLineEdit* m_editTotalPings;
  QLineEdit* m_editBadPings;
  QLineEdit* m_editStability;
  QLineEdit* m_editMinPing;
  QLineEdit* m_editAvgPing;
  QLineEdit* m_editMaxPing;
  QPushButton* m_btnLoadTarget;
  QLineEdit* m_editEmail;
  QPushButton* m_btnRst;
  QPushButton* m_btnTestEmail;
  QLabel* m_labelLastMail;  // how the last failure e-mail went
  // The good round trips to the microsecond, and the e-mail on critical quality.
  QLineEdit* m_editMinRttUs;
  QLineEdit* m_editAvgRttUs;
  QLineEdit* m_editMaxRttUs;
  QCheckBox* m_chkEmailOnCritical;
  // The quality window's figures.
  QLineEdit* m_editQualityLevel;
  QLineEdit* m_editLoss;
  QLineEdit* m_editPacketsLost;
  QLineEdit* m_editMeanRtt;
  QLineEdit* m_editMedianRtt;
  QLineEdit* m_editP95Rtt;
  QLineEdit* m_editJitter;
  QLineEdit* m_editMdev;
  // The quality settings.
  QLineEdit* m_editQualityWindow;
  QLineEdit* m_editWarnRtt;
  QLineEdit* m_editWarnLoss;
  QLineEdit* m_editWarnJitter;
  QLineEdit* m_editCritRtt;
  QLineEdit* m_editCritLoss;
  QLineEdit* m_editCritJitter;
  QLineEdit* m_editRetries;
};
