/*
 * Builds CSV text by appending to the caller's string, quoting a field only where its content
 * demands it.
 */
#include "engine/export/CsvText.h"

// The field a "b" is written as "a ""b""", while spaces alone bring no quotes.
void AppendCsvField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(field);
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendCsvRecord(std::string& out, std::initializer_list<std::string_view> fields) {
  bool bFirst = true;
  for (const std::string_view field : fields) {
    if (!bFirst) out += ',';
    bFirst = false;
    AppendCsvField(out, field);
  }
  out += "\r\n";
}
