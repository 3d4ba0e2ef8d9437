#pragma once

#include <QDialog>
#include <initializer_list>
#include <string>

class IFileChooser;
class IUserPrompts;
class QCheckBox;
class QLabel;
class QLineEdit;

// Settings of section "Settings" that the Preferences dialog edits.
constexpr const char* NOTIFICATIONS_SETTING = "Desktop Notifications";  // 1 on (default), 0 off
constexpr const char* TRAY_ICON_SETTING = "Tray Icon";                  // 1 on (default), 0 off

// The values the Preferences dialog edits, as they are stored.
struct Preferences {
  std::string strMailProgram;    // "Mail Program": absolute path, or "" for the machine's sendmail
  bool bNotifications = true;    // NOTIFICATIONS_SETTING
  bool bTrayIcon = true;         // TRAY_ICON_SETTING
  std::string strWebPage;        // "Web Page": an http or https address
  std::string strMetricsListen;  // "Metrics Listen": "ADDRESS:PORT", "" for off

  bool operator==(const Preferences& other) const = default;
};

// The stored values (missing ones get their defaults, and are written).
Preferences ReadPreferences();
void WritePreferences(const Preferences& values);
// Why values cannot be stored, one message; "" when they can.
std::string PreferencesProblem(const Preferences& values);
// How the mail program that this setting leads to stands, for the label
// beside it: "Found and executable: /usr/sbin/sendmail." or the problem.
std::string MailProgramStatusText(const std::string& setting);

// Settings > Preferences: the mail program, desktop notifications, the tray
// icon, the web page address and the metrics endpoint's address.  OK stores
// them only when every one is acceptable; otherwise it says what is wrong
// (through the prompts) and the dialog stays open.
class CPreferencesDlg final : public QDialog {
  Q_OBJECT

 public:
  CPreferencesDlg(const Preferences& initial, IUserPrompts& prompts, IFileChooser& files,
                  QWidget* parent = nullptr);

  // The values as shown now.
  Preferences Values() const;
  void accept() override;

 private:
  void OnBrowse();
  // Shows how the mail program setting stands, below it.
  void ShowMailStatus();
  // Gives the status line the widest of fieldWidths and the height of its
  // longest text at that width.
  void ReserveMailStatusRoom(std::initializer_list<int> fieldWidths);

  IUserPrompts& m_prompts;
  IFileChooser& m_files;
  QLineEdit* m_editMailProgram = nullptr;
  QLabel* m_labelMailStatus = nullptr;
  QCheckBox* m_chkNotifications = nullptr;
  QCheckBox* m_chkTrayIcon = nullptr;
  QLineEdit* m_editWebPage = nullptr;
  QLineEdit* m_editMetricsListen = nullptr;
};
