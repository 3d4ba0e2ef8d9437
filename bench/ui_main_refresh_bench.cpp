// The cost of the main window's list refresh after a monitoring pass: the
// list model compares every row with what it showed and tells the view about
// the rows that changed, with every row changed and with none.  The baseline
// sets the same 224 cell texts (32 rows of 7 columns) in a plain
// QStandardItemModel of the same shape, in the same run, with no view; the
// window's model has its list view, which only marks the changed rows for
// repainting (no event loop runs, so nothing is painted).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "bench/BenchTimes.h"
#include "engine/Clock.h"
#include "storage/Profile.h"
#include "tests/support/FakeFileChooser.h"
#include "tests/support/FakePrompts.h"
#include "ui/main/MainDlg.h"

namespace {

constexpr int ROWS = MAX_TARGETS;
constexpr int COLUMNS = 7;

struct NoSound final : ISoundPlayer {
  void PlayAsync(const std::string&) override {}
};

// One window with a full group, shared by the benchmarks.
struct Fixture {
  QTemporaryDir settings;
  QTemporaryDir work;
  FakePrompts prompts;
  FakeFileChooser files;
  NoSound sound;
  std::unique_ptr<CMainDlg> window;

  Fixture() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    CProfile().WriteInt("Settings", "Skip Welcome", 1);
    CMainDlg::Services services;
    services.pPrompts = &prompts;
    services.pFiles = &files;
    services.pSound = &sound;
    services.strBaseDir = work.path().toStdString();
    services.runTargetDialog = [](CTarget&) { return false; };
    window = std::make_unique<CMainDlg>(services);
    TargetList& targets = window->Session().Group().m_targets;
    for (int i = 0; i < ROWS; ++i) {
      auto t = std::make_unique<CTarget>(MachineClock());
      t->m_strIpAddress = "127.0.0." + std::to_string(i + 1);
      t->m_strUrl = "ap" + std::to_string(i + 1) + ".example.org";
      t->m_bEnabled = true;
      targets.m_pTargets[static_cast<size_t>(i)] = std::move(t);
    }
    targets.m_nTargets = ROWS;
    window->show();
    window->RefreshList();
  }
};

// Made in main after the application object, and gone before it.
std::unique_ptr<Fixture> g_pFixture;

Fixture& TheFixture() {
  if (!g_pFixture) g_pFixture = std::make_unique<Fixture>();
  return *g_pFixture;
}

// Every row changes, as after a pass in which all 32 targets were pinged.
void BM_RefreshListAllChanged(benchmark::State& state) {
  Fixture& f = TheFixture();
  uint32_t n = 0;
  for (auto _ : state) {
    ++n;
    for (int i = 0; i < ROWS; ++i) {
      CTarget& t = f.window->Session().Group().m_targets[i];
      t.m_nTotalPings = n;
      t.m_nBadPings = n / 3;
      t.m_nMinPing = static_cast<int32_t>(n % 7);
      t.m_nMaxPing = static_cast<int32_t>(n % 1000);
      t.m_nLastResult = static_cast<int32_t>(n % 13);
    }
    f.window->RefreshList();
  }
}
BENCHMARK(BM_RefreshListAllChanged);

// Nothing changed since the last refresh.
void BM_RefreshListUnchanged(benchmark::State& state) {
  Fixture& f = TheFixture();
  for (auto _ : state) f.window->RefreshList();
}
BENCHMARK(BM_RefreshListUnchanged);

// Baseline: 224 new texts set into a plain model of the same shape.
void BM_PlainModelSetTexts(benchmark::State& state) {
  QStandardItemModel model(ROWS, COLUMNS);
  for (int r = 0; r < ROWS; ++r)
    for (int c = 0; c < COLUMNS; ++c) model.setItem(r, c, new QStandardItem());
  uint32_t n = 0;
  for (auto _ : state) {
    ++n;
    for (int r = 0; r < ROWS; ++r) {
      for (int c = 0; c < COLUMNS; ++c) {
        model.item(r, c)->setText(QString::number(n * 7 + static_cast<uint32_t>(r * COLUMNS + c)));
      }
    }
  }
}
BENCHMARK(BM_PlainModelSetTexts);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("\nRatios to setting 224 texts in a plain model (same run)\n");
  times.PrintRatio("RefreshList, every row changed", "BM_RefreshListAllChanged", "BM_PlainModelSetTexts", 2);
  times.PrintRatio("RefreshList, nothing changed", "BM_RefreshListUnchanged", "BM_PlainModelSetTexts", 2);
  benchmark::Shutdown();
  g_pFixture.reset();
  return 0;
}
