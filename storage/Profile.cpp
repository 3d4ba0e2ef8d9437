#include "storage/Profile.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVariant>

#include "engine/target/StoredText.h"

namespace {

// Every access opens the store anew; QSettings writes it back when the
// object goes out of scope.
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

const std::string MRU_LIST_VALUE = "MRUList";
constexpr int MRU_MAX_LETTERS = 26;
constexpr size_t MRU_LIST_MAX_LENGTH = 255;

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

int CMruList::GetCount(const std::string& section) const {
  if (section.empty()) return 0;
  std::string list;
  GetOrCreateString(section, MRU_LIST_VALUE, "", list);
  return static_cast<int>(list.size());
}

std::string CMruList::Get(const std::string& section, int index) const {
  if (section.empty()) return "";
  std::string list;
  GetOrCreateString(section, MRU_LIST_VALUE, "", list);
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return "";
  std::string entry;
  GetOrCreateString(section, Letter(list[static_cast<size_t>(index)]), "", entry);
  return entry;
}

bool CMruList::Add(const std::string& section, const std::string& entry, int max) const {
  if (section.empty() || entry.empty()) return false;
  std::string list;
  GetOrCreateString(section, MRU_LIST_VALUE, "", list);
  const size_t n = list.size();
  if (n >= MRU_MAX_LETTERS || max <= 0 || max > MRU_MAX_LETTERS) return false;

  std::string newList;
  size_t found = n;
  for (size_t i = 0; i < n && found == n; ++i) {
    std::string stored;
    GetOrCreateString(section, Letter(list[i]), "", stored);
    if (!stored.empty() && stored == entry) found = i;
  }
  if (found < n) {
    // Already listed: only its place in the order changes.
    newList = list[found] + list.substr(0, found) + list.substr(found + 1);
  } else if (n < static_cast<size_t>(max)) {
    const char letter = static_cast<char>('a' + n);
    WriteString(section, Letter(letter), entry);
    newList = letter + list;
  } else {
    // Full: the least recent entry's letter takes the new entry.
    const char letter = list.back();
    WriteString(section, Letter(letter), entry);
    newList = letter + list.substr(0, static_cast<size_t>(max) - 1);
  }
  if (newList.size() > MRU_LIST_MAX_LENGTH) return false;
  WriteString(section, MRU_LIST_VALUE, newList);
  return true;
}

bool CMruList::Remove(const std::string& section, int index) const {
  if (section.empty()) return false;
  std::string list;
  GetOrCreateString(section, MRU_LIST_VALUE, "", list);
  const size_t n = list.size();
  if (n == 0 || index < 0 || static_cast<size_t>(index) >= n) return false;

  const char removed = list[static_cast<size_t>(index)];
  if (!DeleteValue(section, Letter(removed))) return false;
  if (n == 1) {
    WriteString(section, MRU_LIST_VALUE, "");
    return true;
  }
  // The letters stay "a" .. the (n-1)-th: every letter after the removed one
  // moves down by one, in the list and in the values.
  std::string newList;
  for (size_t i = 0; i < n; ++i) {
    if (i == static_cast<size_t>(index)) continue;
    const char c = list[i];
    newList += c > removed ? static_cast<char>(c - 1) : c;
  }
  WriteString(section, MRU_LIST_VALUE, newList);
  // Counted in int: with a damaged list longer than the alphabet a char
  // counter could wrap and never pass the last letter.
  const int last = 'a' + static_cast<int>(n) - 1;
  for (int c = static_cast<unsigned char>(removed) + 1; c <= last; ++c) {
    std::string moved;
    GetOrCreateString(section, Letter(static_cast<char>(c)), "", moved);
    WriteString(section, Letter(static_cast<char>(c - 1)), moved);
  }
  DeleteValue(section, Letter(static_cast<char>(last)));
  return true;
}
