#include "engine/export/HistoryCsv.h"

#include <charconv>

#include "engine/export/CsvText.h"
#include "engine/export/TimeText.h"
#include "engine/ping/Pinger.h"
#include "engine/target/Target.h"

namespace {

// Bytes a row takes at most, besides the result text: two times of 25 and
// 20 characters, the event word, five digits and four commas, CR LF.
constexpr size_t ROW_RESERVE = 80;

void AppendNumber(std::string& out, int64_t n) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, static_cast<size_t>(result.ptr - digits));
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
  int64_t nWritten = 0;
  // Ring order is the order of recording.  The times follow it unless the
  // wall clock was set back, so a span is a filter, not a search.
  for (int32_t n = 0, i = oldest; n < count; ++n, i = i + 1 == HISTORY_SIZE ? 0 : i + 1) {
    const HistoryEntry& entry = target.m_history[static_cast<size_t>(i)];
    const int64_t t = entry.tTime;
    if (!span.bAll && (t < span.tFrom || t > span.tTo)) continue;
    AppendIsoUtc(out, t);
    out += ',';
    AppendIsoLocal(out, t, offsets.OffsetAt(t));
    out += ',';
    switch (entry.wEvent) {
      case EVENT_GOOD_PING:
        out += "good ping,";
        AppendNumber(out, entry.wValue);
        out += ",\r\n";
        break;
      case EVENT_BAD_PING:
        out += "bad ping,,";
        AppendCsvField(out, CPinger::GetResultText(entry.wValue));
        out += "\r\n";
        break;
      default: {
        const char* name = HistoryEventName(entry.wEvent);
        if (*name != '\0') {
          out += name;
        } else {
          out += "event ";
          AppendNumber(out, entry.wEvent);
        }
        out += ",,\r\n";
        break;
      }
    }
    ++nWritten;
  }
  return nWritten;
}
