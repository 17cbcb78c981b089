// Reception through the real main window: a pseudo-terminal's far end streams text at a given
// rate while the window shows it. Reports what was shown against what was sent, the window
// thread's stalls (lateness of a 5 ms probe timer), the terminal's CPU (the process's, less the
// far end's own thread) per MB and peak memory; then the cost of a log write at 10 and 50 MB.
//   receive_bench [seconds=30] [rates=25600,300000,0] [nolog] [noprobe]   (rate 0: as fast as it can write;
//   noprobe: no stall probe, so the CPU column is the terminal's alone)
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/clock.h"
#include "runtime/thread.h"
#include "terminal/terminal_fixture.h"
#include "toolkit/display/display_view.h"
#include "toolkit/handoverpump.h"

namespace {

// CPU of the whole process, far end included; Run subtracts the far end's own thread.
double ProcessCpuS() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Peak resident set in kB from /proc/self/status; 0 when the line is absent.
long PeakRssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Runs the event loop for ms, as the application's own loop does (QTest::qWait sleeps between
// passes, which would hide the window thread's real behaviour).
void RunLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Rounded nearest rank, with the index clamped to the last value.
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// 80 printable characters then the line end.
std::string Pattern(bool lfOnly) {
  // 64 lines make one pattern: 64 × 82 = 5248 bytes with CR LF, 64 × 81 = 5184 with LF only.
  std::string text;
  for (int line = 0; line < 64; ++line) {
    // Characters run from '!' through 94 printable values, each line shifted by 7. None is a blank
    // or control byte, which the count of expected characters relies on.
    for (int c = 0; c < 80; ++c) text += static_cast<char>(' ' + 1 + (line * 7 + c) % 94);
    text += lfOnly ? "\n" : "\r\n";
  }
  return text;
}

// One row of the table.
struct Result {
  uint64_t sent = 0, shownChars = 0, expectedChars = 0;
  double p99Stall = 0, maxStall = 0, cpuPerMb = 0, cpuShare = 0, mbPerS = 0;
  long peakKb = 0;
};

Result Run(int seconds, long rate, bool lfOnly, bool withProbe) {
  Result r;
  PtySession s;
  auto& rs = s.rs();
  const std::string pattern = Pattern(lfOnly);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sent{0};
  std::atomic<double> farEndCpu{0};  // the far end is not the terminal: its CPU is taken out
  // The master is made non-blocking so the writer can check stop between waits rather than sit in
  // write.
  const int fd = s.pty.master.Get();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::thread writer([&] {
    rtl::TThread::NameCurrentThread("far-end");
    // Its destructor stores the thread's CPU time as the lambda returns, so farEndCpu is set
    // before join returns.
    struct CpuAtEnd {
      std::atomic<double>& out;
      ~CpuAtEnd() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        out = ts.tv_sec + ts.tv_nsec / 1e9;
      }
    } cpuAtEnd{farEndCpu};
    size_t pos = 0;
    const uint64_t t0 = rtl::MonotonicNs();
    uint64_t chunks = 0;
    while (!stop) {
      // 256-byte chunks when paced, 4096 when unlimited.
      const size_t n = rate > 0 ? 256 : 4096;
      std::string chunk;
      // Each chunk is cut from the pattern where the last one ended, wrapping at its end, so the
      // stream is the pattern repeated.
      while (chunk.size() < n) {
        const size_t take = std::min(n - chunk.size(), pattern.size() - pos);
        chunk.append(pattern, pos, take);
        pos = (pos + take) % pattern.size();
      }
      size_t off = 0;
      // A short write moves on by what was taken. A refused one waits up to 100 ms for room, so
      // stop is seen within that time.
      while (off < chunk.size() && !stop) {
        ssize_t w = ::write(fd, chunk.data() + off, chunk.size() - off);
        if (w > 0) off += static_cast<size_t>(w);
        if (w < 0) {
          pollfd p{fd, POLLOUT, 0};
          ::poll(&p, 1, 100);
        }
      }
      // Only bytes actually written count, so a chunk cut short by stop counts just its written
      // part.
      sent += off;
      if (rate > 0) {
        ++chunks;
        // Due times are absolute from t0, so a late wake-up does not shift later chunks: at 25600
        // B/s chunk 100 is due 1 s after t0.
        const uint64_t due = t0 + static_cast<uint64_t>(chunks * 256.0 / static_cast<double>(rate) * 1e9);
        const uint64_t now = rtl::MonotonicNs();
        if (due > now) {
          timespec ts{static_cast<time_t>((due - now) / 1'000'000'000), static_cast<long>((due - now) % 1'000'000'000)};
          nanosleep(&ts, nullptr);  // the far end's own pacing
        }
      }
    }
  });

  std::vector<double> lateness;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  uint64_t last = rtl::MonotonicNs();
  // Lateness is the gap between ticks beyond 5 ms, never negative: ticks 12 ms apart give 7.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const uint64_t now = rtl::MonotonicNs();
    lateness.push_back(std::max(0.0, (now - last) / 1e6 - 5.0));
    last = now;
  });
  const double cpu0 = ProcessCpuS();
  if (withProbe) probe.start(5);
  // The window thread runs its own loop here while the writer streams.
  RunLoopFor(seconds * 1000);
  stop = true;
  writer.join();
  // Let the window show what is still on its way.
  const uint64_t total = sent.load();
  // Example, CR LF, 6000 bytes sent: one whole pattern and 752 bytes more. Those are 9 lines of 82
  // plus 14 characters, so 5120 + 734 characters are expected.
  const uint64_t full = total / pattern.size(), rest = total % pattern.size();
  std::string tail = pattern.substr(0, rest);
  const uint64_t lineEnds = lfOnly ? 1 : 2;
  const uint64_t printablePerPattern = 64 * 80;
  r.expectedChars = full * printablePerPattern +
                    static_cast<uint64_t>(std::count_if(tail.begin(), tail.end(), [](char c) { return c >= ' '; }));
  auto shown = [&] {
    const auto& text = rs.Editor->Text();
    // The text's length less two for each break between its lines.
    uint64_t chars = text.Length() - 2 * (text.LineCount() - 1);
    return chars;
  };
  QElapsedTimer settle;
  settle.start();
  while (shown() < r.expectedChars && settle.elapsed() < 60'000) RunLoopFor(50);
  // The settling time is inside this CPU figure; the far end's own thread is taken out.
  const double cpu = ProcessCpuS() - cpu0 - farEndCpu.load();
  const double secs = seconds + settle.elapsed() / 1000.0;
  probe.stop();
  r.sent = total;
  r.shownChars = shown();
  r.p99Stall = Percentile(lateness, 0.99);
  r.maxStall = lateness.empty() ? 0 : *std::max_element(lateness.begin(), lateness.end());
  // Seconds of terminal CPU per MB sent.
  r.cpuPerMb = cpu / (total / 1e6);
  r.cpuShare = 100.0 * cpu / secs;
  r.mbPerS = total / 1e6 / secs;
  r.peakKb = PeakRssKb();
  (void)lineEnds;
  return r;
}

// Times the log write against a display of 10 and then 50 MB. It takes a first write, one after 1
// KB is appended at the end, and one after a character is inserted at the start.
void LogCost() {
  PtySession s;
  auto& rs = s.rs();
  rs.CheckBoxLog->setChecked(true);
  // 80 bytes a line, so a block of 1000 lines is 80 000 characters.
  const std::string line = std::string(78, 'x') + "\r\n";
  std::printf("\n| display holds | first log write ms | next write, 1 KB appended ms | full rewrite after an edit ms |\n|---|---|---|---|\n");
  for (int mb : {10, 50}) {
    rs.Editor->Clear();
    QString block;
    for (int i = 0; i < 1000; ++i) block += QString::fromStdString(line);
    while (rs.Editor->Text().Length() < static_cast<uint64_t>(mb) * 1'000'000) rs.Editor->InsertAtCaret(block);
    QElapsedTimer t;
    t.start();
    // The handler is called directly, so the time measured is its own, not the timer's wait.
    rs.TimerLogTimer();
    const double first = t.nsecsElapsed() / 1e6;
    rs.Editor->MoveCaretToEnd();
    rs.Editor->InsertAtCaret(QString(1024, u'y'));
    t.restart();
    rs.TimerLogTimer();
    const double next = t.nsecsElapsed() / 1e6;
    // An edit at the very start, which the last column times.
    rs.Editor->SetCaret(0, 0);
    rs.Editor->InsertAtCaret(QStringLiteral("z"));
    t.restart();
    rs.TimerLogTimer();
    const double rewrite = t.nsecsElapsed() / 1e6;
    std::printf("| %d MB | %.1f | %.2f | %.1f |\n", mb, first, next, rewrite);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
  QApplication::setQuitOnLastWindowClosed(false);
  toolkit::THandoverPump pump;
  // Seconds per run; std::atoi gives 0 for an argument that is not a number.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  std::vector<long> rates = {25600, 300000, 0};
  if (argc > 2) {
    rates.clear();
    // A comma list of rates; 0 means the far end writes without pacing.
    for (const QString& v : QString::fromLocal8Bit(argv[2]).split(u',')) rates.push_back(v.toLong());
  }
  bool log = true, probe = true;
  // Flags may follow in any order from the third argument on.
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "nolog") log = false;
    if (std::string(argv[i]) == "noprobe") probe = false;  // the probe's own 200 wake-ups a second left out of the CPU
  }
  std::printf("command: QT_QPA_PLATFORM=%s", qgetenv("QT_QPA_PLATFORM").constData());
  for (int i = 0; i < argc; ++i) std::printf(" %s", argv[i]);
  std::printf("  (platform %s)\n\n", qPrintable(QGuiApplication::platformName()));
  std::printf("| rate B/s | lines | sent B | shown/expected chars | stall p99 ms | stall max ms | CPU %% core | CPU s/MB | MB/s | peak RSS MB |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (long rate : rates) {
    // Each rate runs twice, once with CR LF and once with LF-only line ends, each in a fresh
    // session.
    for (bool lfOnly : {false, true}) {
      Result r = Run(seconds, rate, lfOnly, probe);
      // Without the probe the stall columns print "-".
      auto stall = [probe](double ms) {
        char text[32] = "-";
        if (probe) std::snprintf(text, sizeof text, "%.1f", ms);
        return std::string(text);
      };
      const std::string p99 = stall(r.p99Stall), max = stall(r.maxStall);
      std::printf("| %s | %s | %llu | %llu/%llu | %s | %s | %.1f | %.4f | %.2f | %.0f |\n",
                  rate ? std::to_string(rate).c_str() : "unlimited", lfOnly ? "LF only" : "CR LF",
                  static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.shownChars),
                  static_cast<unsigned long long>(r.expectedChars), p99.c_str(), max.c_str(), r.cpuShare, r.cpuPerMb,
                  r.mbPerS, r.peakKb / 1024.0);
      std::fflush(stdout);
    }
  }
  // The log costs come after all rates, unless nolog was given.
  if (log) LogCost();
  return 0;
}
