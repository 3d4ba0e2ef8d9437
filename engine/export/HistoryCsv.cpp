#include "engine/export/HistoryCsv.h"

#include <charconv>

#include "engine/export/CsvText.h"
#include "engine/export/TimeText.h"
#include "engine/ping/Pinger.h"
#include "engine/target/Target.h"

namespace {

// Bytes a row takes at most, besides the result text: two times of 25 and
// 20 characters, the event word, five and ten digits, five commas, CR LF.
constexpr size_t ROW_RESERVE = 96;

// Copies a word of the row's fixed texts (at most 16 characters) to p.
char* Append(char* p, const char* word) {
  while (*word != '\0') *p++ = *word++;
  return p;
}

}  // namespace

const char* HistoryEventName(int nEvent) {
  switch (nEvent) {
    case EVENT_GOOD_PING: return "good ping";
    case EVENT_BAD_PING: return "bad ping";
    case EVENT_ENABLED: return "enabled";
    case EVENT_RUN: return "run";
    case EVENT_DISABLED: return "disabled";
    case EVENT_STOP: return "stop";
    default: return "";
  }
}

int64_t AppendHistoryCsv(std::string& out, const CTarget& target, const HistorySpan& span,
                         const IClock& clock) {
  out += HISTORY_CSV_HEADER;
  if (target.IsHistoryEmpty()) return 0;
  const int32_t oldest = target.OldestIndex();
  const int32_t count = target.m_bHistoryWrapped ? HISTORY_SIZE : target.m_nHistoryPos;
  out.reserve(out.size() + static_cast<size_t>(count) * ROW_RESERVE);
  LocalOffsetCache offsets(clock);
  IsoTimeWriter times;
  int64_t nWritten = 0;
  // Each row is put together in a buffer of its own and appended in one go.
  // The result texts and event words are plain words: none needs quoting.
  char row[2 * IsoTimeWriter::MAX_TEXT + 64];
  // Ring order is the order of recording.  The times follow it unless the
  // wall clock was set back, so a span is a filter, not a search.
  for (int32_t n = 0, i = oldest; n < count; ++n, i = i + 1 == HISTORY_SIZE ? 0 : i + 1) {
    const HistoryEntry& entry = target.m_history[static_cast<size_t>(i)];
    const int64_t t = entry.tTime;
    if (!span.bAll && (t < span.tFrom || t > span.tTo)) continue;
    char* p = times.WriteUtc(row, t);
    *p++ = ',';
    p = times.WriteLocal(p, t, offsets.OffsetAt(t));
    *p++ = ',';
    const char* text = "";
    switch (entry.wEvent) {
      case EVENT_GOOD_PING:
        p = Append(p, "good ping,");
        p = std::to_chars(p, p + 8, entry.wValue).ptr;
        *p++ = ',';
        break;
      case EVENT_BAD_PING:
        p = Append(p, "bad ping,,");
        text = CPinger::GetResultText(entry.wValue);
        break;
      default: {
        const char* name = HistoryEventName(entry.wEvent);
        if (*name != '\0') {
          p = Append(p, name);
        } else {
          p = Append(p, "event ");
          p = std::to_chars(p, p + 8, entry.wEvent).ptr;
        }
        p = Append(p, ",,");
        break;
      }
    }
    if (*text != '\0') {
      out.append(row, static_cast<size_t>(p - row));
      AppendCsvField(out, text);
      p = row;
    }
    *p++ = ',';
    const uint32_t us = target.m_historyUs[static_cast<size_t>(i)];
    if (entry.wEvent == EVENT_GOOD_PING && us != RTT_US_UNKNOWN) p = std::to_chars(p, p + 12, us).ptr;
    *p++ = '\r';
    *p++ = '\n';
    out.append(row, static_cast<size_t>(p - row));
    ++nWritten;
  }
  return nWritten;
}
