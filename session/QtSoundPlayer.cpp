#include "session/QtSoundPlayer.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QUrl>

QtSoundPlayer::QtSoundPlayer() = default;

QtSoundPlayer::~QtSoundPlayer() = default;

void QtSoundPlayer::PlayAsync(const std::string& path) {
  // A fresh effect for every sound: dropping the old one stops it, and the
  // new one goes to the output that is the default now (a sound server
  // started or a headset plugged in since the last sound).  The file is
  // decoded while the event loop runs; a file that cannot be decoded ends in
  // the effect's error state, which is left unreported on purpose.
  m_pEffect.reset();
  if (path.empty()) return;
  m_pEffect = std::make_unique<QSoundEffect>(QMediaDevices::defaultAudioOutput());
  m_pEffect->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
  m_pEffect->play();
}
