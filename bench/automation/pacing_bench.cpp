// Pacing of the file transfer and of auto-send through the real windows (offscreen) and a
// pseudo-terminal whose far end timestamps every byte.
//   pacing_bench transfer [lines=2000] [chars=10] [delays=0,1,5,20]
//   pacing_bench autosend [minutes=10]
#include <time.h>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "serial/serial_link.h"
#include "support/far_end.h"
#include "terminal/terminal_fixture.h"
#include "toolkit/handoverpump.h"

namespace {

// Process CPU time in seconds, summed over all its threads, so the far end's reading thread is
// counted too.
double ProcessCpuS() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Runs the event loop for ms as the application's loop does (QTest::qWait sleeps between passes).
void RunLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank, rounded: with 100 values p = 0.99 gives 98.01 + 0.5, so index 98. The vector is
  // a copy, so sorting it leaves the caller's order as it was.
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// How much each gap between two bytes exceeds its own expected pause: D after a character, D
// more before CR, D before LF, 2D after LF (so a line's first byte has 2D behind it).
std::vector<double> GapExcess(const std::vector<std::pair<char, double>>& bytes, int d) {
  std::vector<double> excess;
  for (size_t i = 1; i < bytes.size(); ++i) {
    const char prev = bytes[i - 1].first, cur = bytes[i].first;
    // Worked for 10 characters a line: the first character follows LF (2), nine more (1 each),
    // then CR (2) and LF (1). That is 14 pauses of D, or chars + 4, as ideal uses in Transfer.
    int pauses = 1;
    if (cur == '\r') pauses = 2;
    if (cur == '\n') pauses = 1;
    if (prev == '\n') pauses = 2;
    // All bytes of one OnTxBuf buffer share one time, so a gap inside a buffer is 0 and its excess
    // is negative, -D or -2D. Times are in microseconds, so they are divided by 1000.
    excess.push_back((bytes[i].second - bytes[i - 1].second) / 1000.0 - pauses * d);
  }
  return excess;
}

void Transfer(int lines, int chars, const std::vector<int>& delays) {
  std::string file;
  for (int l = 0; l < lines; ++l) {
    for (int c = 0; c < chars; ++c) file += static_cast<char>('A' + (l + c) % 26);
    file += "\r\n";
  }
  std::printf("Gaps measured where each byte leaves the program (a link's OnTxBuf, after WriteStr) and\n"
              "where the far end reads it (a thread blocked in read on the pty master).\n\n");
  std::printf("| D ms | measured at | bytes | gap-excess min | p50 | p99 | max (ms) | CPU %% of a core | total s | ideal s |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (int d : delays) {
    PtySession s;
    FarEnd far(s.pty.master.Get(), nullptr, true);
    std::vector<std::pair<char, double>> sent;
    sent.reserve(file.size());
    serial::TSerialLink link;
    // Each buffer the link sees on its way out is stamped once, at the moment of the callback.
    link.SetOnTxBuf([&](rtl::TObject*, const uint8_t* buffer, int32_t count) {
      const double us = static_cast<double>(rtl::MonotonicUs());
      for (int32_t i = 0; i < count; ++i) sent.emplace_back(static_cast<char>(buffer[i]), us);
    });
    // The link is registered for this delay only and removed after it, so each row's sent bytes
    // are its own.
    s.rs().SerialPort->RegisterLink(&link);
    const QString path = s.t.Path("send.txt");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(file.data(), static_cast<qint64>(file.size()));
    f.close();
    s.t.transfer->EditFile->setText(path);
    s.t.transfer->EditDelay->setText(QString::number(d));
    s.rs().CheckBoxEcho->setChecked(false);
    // The times bracket the click alone, so total and CPU cover what the click runs before it
    // returns.
    const double cpu0 = ProcessCpuS();
    const uint64_t t0 = rtl::MonotonicUs();
    s.t.transfer->ButtonOK->click();
    const double total = (rtl::MonotonicUs() - t0) / 1e6;
    const double cpu = ProcessCpuS() - cpu0;
    // Lets the far end's reader take in the last bytes before its record is read.
    RunLoopFor(200);
    s.rs().SerialPort->UnRegisterLink(&link);
    std::vector<std::pair<char, double>> received;
    for (const auto& b : far.Bytes()) received.emplace_back(b.c, static_cast<double>(b.us));
    // Each line has chars + 4 pauses of D (see GapExcess): 2000 lines of 10 at D = 5 give 140 s.
    const double ideal = lines * (chars + 4) * d / 1000.0;
    // Both sides get a row; a side with fewer than two bytes has no gaps and is skipped.
    for (const auto& [where, bytes] : {std::pair{"sending side", &sent}, std::pair{"far end", &received}}) {
      const std::vector<double> excess = GapExcess(*bytes, d);
      if (excess.empty()) continue;
      // CPU is a share of one core over the click's time: 0.5 s of CPU in 10 s prints 5.0.
      std::printf("| %d | %s | %zu/%zu | %.3f | %.3f | %.3f | %.3f | %.1f | %.1f | %.1f |\n", d, where, bytes->size(),
                  file.size(), *std::min_element(excess.begin(), excess.end()), Percentile(excess, 0.5),
                  Percentile(excess, 0.99), *std::max_element(excess.begin(), excess.end()), 100.0 * cpu / total, total,
                  ideal);
    }
    std::fflush(stdout);
  }
}

void Autosend(int minutes) {
  PtySession s;
  FarEnd far(s.pty.master.Get(), nullptr, true);
  // A one-second period and a one-byte sequence, so the far end should see one byte every 1000 ms.
  s.t.autosend->EditPeriodAutosend->setText(QStringLiteral("1"));
  s.t.autosend->MemoAutosend->setPlainText(QStringLiteral("X"));
  s.rs().CheckBoxAutosend->setChecked(true);
  const double cpu0 = ProcessCpuS();
  // Half a second beyond the minutes, the same span that CPU is divided by below.
  RunLoopFor(minutes * 60'000 + 500);
  const double cpu = ProcessCpuS() - cpu0;
  const auto bytes = far.Bytes();
  double worst = 0;
  for (size_t k = 0; k < bytes.size(); ++k) {
    // Drift of run k from the first byte's schedule: byte 3 read 3002 ms after byte 0 drifts 2 ms.
    // The first byte is the origin, so its drift is 0.
    const double drift = (bytes[k].us - bytes[0].us) / 1000.0 - 1000.0 * static_cast<double>(k);
    worst = std::max(worst, std::abs(drift));
  }
  // An empty record gives 0 rather than reading bytes[0].
  const double last = bytes.empty() ? 0 : (bytes.back().us - bytes[0].us) / 1000.0 - 1000.0 * (bytes.size() - 1);
  std::printf("| minutes | runs | drift of the last run ms | worst drift ms | CPU %% of a core |\n|---|---|---|---|---|\n");
  std::printf("| %d | %zu | %.1f | %.1f | %.2f |\n", minutes, bytes.size(), last, worst,
              100.0 * cpu / (minutes * 60.0 + 0.5));
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
  QApplication::setQuitOnLastWindowClosed(false);
  toolkit::THandoverPump pump;
  // The mode is the first argument; anything other than autosend runs the transfer.
  const std::string mode = argc > 1 ? argv[1] : "transfer";
  // The platform variable is echoed with the command line so that a result records how it was run;
  // when unset it prints empty.
  std::printf("command: QT_QPA_PLATFORM=%s", qgetenv("QT_QPA_PLATFORM").constData());
  for (int i = 0; i < argc; ++i) std::printf(" %s", argv[i]);
  std::printf("\n\n");
  if (mode == "autosend") {
    Autosend(argc > 2 ? std::atoi(argv[2]) : 10);
    return 0;
  }
  std::vector<int> delays = {0, 1, 5, 20};
  // A comma list in the fourth argument replaces the defaults; an entry that is not a number
  // becomes 0.
  if (argc > 4) {
    delays.clear();
    for (const QString& d : QString::fromLocal8Bit(argv[4]).split(u',')) delays.push_back(d.toInt());
  }
  // std::atoi gives 0 for an argument that is not a number.
  Transfer(argc > 2 ? std::atoi(argv[2]) : 2000, argc > 3 ? std::atoi(argv[3]) : 10, delays);
  return 0;
}
