// The application in a child process, for the tests that kill it while it
// closes:  e2e_close_driver <working folder> <settings folder> <description>
//
// Starts the main window on the working folder (it reopens the most recent
// group), gives every target the description, prints "closing", closes the
// window (which writes every target file) and prints "closed".  Message
// boxes are printed to stderr and answered with their first button, since
// nobody is there to answer them.

#include <QApplication>
#include <QSettings>
#include <cstdio>
#include <memory>

#include "storage/UserPrompts.h"
#include "ui/main/MainDlg.h"

namespace {

class PrintedPrompts final : public IUserPrompts {
 public:
  PromptAnswer Show(const std::string& text, const std::string& caption, PromptIcon,
                    PromptButtons buttons) override {
    std::fprintf(stderr, "message box \"%s\": %s\n", caption.c_str(), text.c_str());
    return buttons == PromptButtons::ok ? PromptAnswer::ok : PromptAnswer::yes;
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <working folder> <settings folder> <description>\n", argv[0]);
    return 2;
  }
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromLocal8Bit(argv[2]));
  PrintedPrompts prompts;
  CMainDlg::Services services;
  services.pPrompts = &prompts;
  services.strBaseDir = argv[1];
  auto w = std::make_unique<CMainDlg>(services);
  if (w->Session().Targets().m_nTargets == 0) {
    std::fprintf(stderr, "no group was reopened\n");
    return 3;
  }
  for (int i = 0; i < w->Session().Targets().m_nTargets; ++i)
    w->Session().Group().m_targets[i].m_strDescription = argv[3];
  std::printf("closing\n");
  std::fflush(stdout);
  w->close();
  std::printf("closed\n");
  std::fflush(stdout);
  return 0;
}
