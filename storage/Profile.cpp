#include "storage/Profile.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <algorithm>

#include "engine/target/StoredText.h"

namespace {

// Every access opens the store anew; QSettings writes it back, once, when
// the object goes out of scope and only when something changed.
QSettings Store() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Norvex", "QUILLMERE"); }

QString Key(const std::string& section, const std::string& value) {
  return QString::fromStdString(section) + '/' + QString::fromStdString(value);
}

// The form a text is stored in: valid UTF-8 as text, other bytes as a byte
// array, which the store keeps as it is (a QString would replace them).
QVariant StoredForm(const std::string& text) {
  if (IsValidUtf8(text)) return QString::fromStdString(text);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string TextOf(const QVariant& stored) {
  if (stored.typeId() == QMetaType::QByteArray) {
    const QByteArray bytes = stored.toByteArray();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  return stored.toString().toStdString();
}

const char* const MRU_LIST_VALUE = "MRUList";
constexpr int MRU_MAX_LETTERS = 26;

std::string Letter(char c) { return std::string(1, c); }

}  // namespace

bool CProfile::GetOrCreateInt(const std::string& section, const std::string& value, int defaultValue,
                              int& out) const {
  QSettings store = Store();
  const QString key = Key(section, value);
  if (store.contains(key)) {
    bool ok = false;
    const int stored = store.value(key).toInt(&ok);
    if (ok) {
      out = stored;
      return true;
    }
  }
  store.setValue(key, defaultValue);
  out = defaultValue;
  return false;
}

bool CProfile::GetOrCreateString(const std::string& section, const std::string& value,
                                 const std::string& defaultValue, std::string& out) const {
  QSettings store = Store();
  const QString key = Key(section, value);
  if (store.contains(key)) {
    out = TextOf(store.value(key));
    return true;
  }
  store.setValue(key, StoredForm(defaultValue));
  out = defaultValue;
  return false;
}

void CProfile::WriteInt(const std::string& section, const std::string& value, int number) const {
  Store().setValue(Key(section, value), number);
}

void CProfile::WriteString(const std::string& section, const std::string& value,
                           const std::string& text) const {
  Store().setValue(Key(section, value), StoredForm(text));
}

bool CProfile::Contains(const std::string& section, const std::string& value) const {
  return Store().contains(Key(section, value));
}

bool CProfile::DeleteValue(const std::string& section, const std::string& value) const {
  QSettings store = Store();
  const QString key = Key(section, value);
  if (!store.contains(key)) return false;
  store.remove(key);
  return true;
}

CMruList::CMruList(int nMaxEntries) : m_nMaxEntries(std::clamp(nMaxEntries, 1, MRU_MAX_LETTERS)) {}

std::string CMruList::ReadList(QSettings& store, const std::string& section) const {
  const QString listKey = Key(section, MRU_LIST_VALUE);
  if (!store.contains(listKey)) store.setValue(listKey, QString());
  const std::string stored = TextOf(store.value(listKey));
  // Only as many letters as the list holds are taken, so the scan is the
  // only work a list of any length costs.
  const char lastLetter = static_cast<char>('a' + m_nMaxEntries - 1);
  std::string list;
  for (const char c : stored) {
    if (list.size() == static_cast<size_t>(m_nMaxEntries)) break;
    if (c >= 'a' && c <= lastLetter && list.find(c) == std::string::npos) list += c;
  }
  // Anything in the section but the list and its letters' values is left
  // over from a damaged list, and goes with the repair.
  store.beginGroup(QString::fromStdString(section));
  QStringList leftOver;
  for (const QString& key : store.childKeys() + store.childGroups()) {
    const bool bOwn =
        key == MRU_LIST_VALUE || (key.size() == 1 && list.find(key.at(0).toLatin1()) != std::string::npos);
    if (!bOwn) leftOver += key;
  }
  for (const QString& key : leftOver) store.remove(key);
  store.endGroup();
  if (list != stored) store.setValue(listKey, QString::fromStdString(list));
  return list;
}

int CMruList::GetCount(const std::string& section) const {
  if (section.empty()) return 0;
  QSettings store = Store();
  return static_cast<int>(ReadList(store, section).size());
}

std::string CMruList::Get(const std::string& section, int index) const {
  if (section.empty()) return "";
  QSettings store = Store();
  const std::string list = ReadList(store, section);
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return "";
  return TextOf(store.value(Key(section, Letter(list[static_cast<size_t>(index)]))));
}

bool CMruList::Add(const std::string& section, const std::string& entry, int max) const {
  if (section.empty() || entry.empty() || max <= 0 || max > m_nMaxEntries) return false;
  QSettings store = Store();
  const std::string list = ReadList(store, section);
  const size_t n = list.size();

  size_t found = n;
  for (size_t i = 0; i < n && found == n; ++i) {
    if (TextOf(store.value(Key(section, Letter(list[i])))) == entry) found = i;
  }
  std::string newList;
  if (found < n) {
    // Already listed: only its place in the order changes.
    newList = list[found] + list.substr(0, found) + list.substr(found + 1);
  } else if (n < static_cast<size_t>(max)) {
    // The first letter the list does not use; 'a' + n while the letters
    // are the first ones, as they are kept.
    char letter = 'a';
    while (list.find(letter) != std::string::npos) ++letter;
    store.setValue(Key(section, Letter(letter)), StoredForm(entry));
    newList = letter + list;
  } else {
    // Full: the least recent entry's letter takes the new entry, and any
    // beyond max go.
    const char letter = list.back();
    for (size_t i = static_cast<size_t>(max) - 1; i + 1 < n; ++i) store.remove(Key(section, Letter(list[i])));
    store.setValue(Key(section, Letter(letter)), StoredForm(entry));
    newList = letter + list.substr(0, static_cast<size_t>(max) - 1);
  }
  if (newList != list) store.setValue(Key(section, MRU_LIST_VALUE), QString::fromStdString(newList));
  return true;
}

bool CMruList::Remove(const std::string& section, int index) const {
  if (section.empty()) return false;
  QSettings store = Store();
  std::string list = ReadList(store, section);
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return false;

  store.remove(Key(section, Letter(list[static_cast<size_t>(index)])));
  list.erase(static_cast<size_t>(index), 1);
  // The remaining letters become the first ones again, in the order of the
  // letters: the k-th smallest becomes 'a' + k.  Taken from the smallest
  // up, each moves down to a letter that is free by then.
  std::string sorted = list;
  std::sort(sorted.begin(), sorted.end());
  for (size_t k = 0; k < sorted.size(); ++k) {
    const char from = sorted[k];
    const char to = static_cast<char>('a' + k);
    if (from == to) continue;
    store.setValue(Key(section, Letter(to)), store.value(Key(section, Letter(from))));
    store.remove(Key(section, Letter(from)));
    std::replace(list.begin(), list.end(), from, to);
  }
  store.setValue(Key(section, MRU_LIST_VALUE), QString::fromStdString(list));
  return true;
}
