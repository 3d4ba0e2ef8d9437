#include "session/QtSoundPlayer.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

QtSoundPlayer::QtSoundPlayer() = default;

// The sounds still playing stop with their effects.
QtSoundPlayer::~QtSoundPlayer() = default;

void QtSoundPlayer::PlayAsync(const std::string& path) {
  if (path.empty()) return;
  // A fresh effect for every sound, so that sounds started together play
  // together, and each goes to the output that is the default now (a sound
  // server started or a headset plugged in since the last sound).  The file
  // is decoded while the event loop runs; a file that cannot be decoded
  // ends in the effect's error state, which is left unreported on purpose.
  auto* effect = new QSoundEffect(QMediaDevices::defaultAudioOutput(), &m_effects);
  // An effect goes once its one play has ended, or once it cannot play:
  // deleteLater, since it is still inside its own signal.
  QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
    if (!effect->isPlaying() && effect->status() == QSoundEffect::Ready) effect->deleteLater();
  });
  QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
    if (effect->status() == QSoundEffect::Error) effect->deleteLater();
  });
  effect->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
  effect->play();
}

int QtSoundPlayer::Playing() const {
  return static_cast<int>(m_effects.findChildren<QSoundEffect*>(Qt::FindDirectChildrenOnly).size());
}
