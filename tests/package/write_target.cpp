// Writes a target file with a short history of every kind of event, for the
// package test to export with the installed program: write_target PATH.

#include <cstdio>
#include <memory>
#include <string>

#include "engine/target/Target.h"
#include "storage/TargetFile.h"
#include "tests/support/FakeClock.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_target PATH\n");
    return 2;
  }
  auto target = std::make_unique<CTarget>(StillClock());
  target->m_strIpAddress = "127.0.0.1";
  target->m_strFileName = "127_0_0_1.qtf";
  target->m_strDescription = "Packaged";
  target->m_bEnabled = true;
  const HistoryEntry entries[] = {
      {EVENT_ENABLED, 1700000000, 0},   {EVENT_RUN, 1700000001, 0},
      {EVENT_GOOD_PING, 1700000011, 3}, {EVENT_BAD_PING, 1700000021, PING_TIMEOUT},
      {EVENT_STOP, 1700000022, 0},      {EVENT_DISABLED, 1700000023, 0}};
  for (const HistoryEntry& e : entries) target->m_history[static_cast<size_t>(target->m_nHistoryPos++)] = e;
  std::string error;
  if (!WriteTargetFile(argv[1], *target, error)) {
    std::fprintf(stderr, "write_target: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
