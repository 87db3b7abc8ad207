// Figures for Tolva on the offscreen platform: from start-up to a shown tree of 512 entries,
// one write of a 512-entry table, and an entry's history read from 30 full day files and from
// a 50 MiB one. Each case runs in a private folder.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>

#include "configurator/domains_core/entry_history.h"
#include "configurator/domains/tolva_doc.h"
#include "configurator/domains/vudadi_zori.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/tolva_app.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"

namespace {

constexpr int kEntries = 512;
// The history cases: day files full of passes over the 512 entries, each larger than the part
// of it that is read, and one far larger still.
constexpr int kLogDays = 30;
constexpr qsizetype kDayFileBytes = 6 * 1024 * 1024;
constexpr qint64 kHugeFileBytes = 50LL * 1024 * 1024;

void WriteFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(content);
    }
}

// A working folder with a profile and a table of 512 entries spread over its domains.
void PrepareFolder(const QTemporaryDir& dir) {
    QDir(dir.path()).mkpath(QStringLiteral("tbl"));
    QByteArray profile = "url=http://example.jp/update\nmethod=GET\n[DOMAINLIST]\n";
    for (int i = 0; i < 20; ++i) {
        profile += "dom" + QByteArray::number(i) + ".jp=v" + QByteArray::number(i) + "\n";
    }
    WriteFile(dir.filePath(QStringLiteral("tbl/prov.ini")), profile);
    QByteArray table;
    for (int i = 0; i < kEntries; ++i) {
        table += "entry " + QByteArray::number(i) + "\nme@example.jp\nprov 1 28 host" +
                 QByteArray::number(i) + " pw v" + QByteArray::number(i % 20) + "\nuser pass\n";
    }
    WriteFile(dir.filePath(QStringLiteral("ddns.tbl")), table);
}

bool TreeShown(const CtolvaApp& app) {
    CMainFrame* frame = app.GetMainWnd();
    const VudadiZori* view = frame ? frame->GetActiveView() : nullptr;
    return view != nullptr && frame->isVisible() && view->isVisible() &&
           view->topLevelItemCount() == 1 && view->topLevelItem(0)->childCount() == kEntries;
}

void BM_StartToShownTree(benchmark::State& state) {
    for (auto _ : state) {
        auto app = std::make_unique<CtolvaApp>();
        app->InitInstance();
        QApplication::processEvents();
        if (!TreeShown(*app)) {
            state.SkipWithError("tree not shown");
            break;
        }
        state.PauseTiming();
        app.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToShownTree)->Unit(benchmark::kMillisecond);

void BM_SaveTable512(benchmark::State& state) {
    CtolvaDoc doc;
    doc.LoadTable();
    if (doc.m_nCount != kEntries) {
        state.SkipWithError("table not loaded");
        return;
    }
    for (auto _ : state) {
        if (!doc.SaveTable()) {
            state.SkipWithError("save failed");
            break;
        }
    }
}
BENCHMARK(BM_SaveTable512)->Unit(benchmark::kMillisecond);

// One pass over the 512 entries at `hour`:`minute` of day `day` (of December 2026): every
// entry skipped but "entry 7", sent and registered.
QByteArray LogPass(int day, int hour, int minute) {
    const QByteArray stamp = QStringLiteral("[%1/Dec/2026:%2:%3:00] ")
                                 .arg(day, 2, 10, QLatin1Char('0'))
                                 .arg(hour, 2, 10, QLatin1Char('0'))
                                 .arg(minute, 2, 10, QLatin1Char('0'))
                                 .toLatin1();
    QByteArray text = stamp + "GetGlobalIP = 203.0.113.7\n";
    for (int i = 0; i < kEntries; ++i) {
        if (i == 7) {
            text += stamp + "GetDDNSTbl = prov\n" + stamp + "GetHTTP = example.jp\n" + stamp +
                    "Success entry 7. (203.0.113.7)\n";
        } else {
            text += stamp + "prov skipped. (203.0.113.7)\n";
        }
    }
    return text;
}

// Day files of whole passes, each at least `bytes` long, named for days 1 to `days`; written a
// pass at a time, so that making them does not swell the peak the figures report.
void WriteDayFiles(const QString& folder, int days, qint64 bytes) {
    QDir().mkpath(folder);
    for (int day = 1; day <= days; ++day) {
        QFile file(folder + QStringLiteral("/2612%1.log").arg(day, 2, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return;
        }
        for (int minute = 0; file.size() < bytes; ++minute) {
            file.write(LogPass(day, (minute / 60) % 24, minute % 60));
        }
    }
}

QList<tolva::WalkedEntry> Walked() {
    QList<tolva::WalkedEntry> walked;
    for (int i = 0; i < kEntries; ++i) {
        walked.append({"entry " + QByteArray::number(i), "prov"});
    }
    return walked;
}

// The whole read as the window does it, a day file per step: its time, the longest step (the
// longest the window stops answering) and the process's peak resident size.
void ReadHistory(benchmark::State& state, const QString& folder, int days) {
    const QList<tolva::WalkedEntry> walked = Walked();
    qint64 longestStep = 0;
    qsizetype events = 0;
    for (auto _ : state) {
        tolva::EntryHistoryReader reader("entry 7", walked, tolva::LogStandardOffset());
        reader.Begin(folder, days);
        QElapsedTimer step;
        step.start();
        while (reader.ReadNext()) {
            longestStep = std::max(longestStep, step.nsecsElapsed());
            step.restart();
        }
        events = reader.History().events.size();
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["events"] = double(events);
    state.counters["longest_step_ms"] = double(longestStep) / 1e6;
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
}

void BM_HistoryOfHugeDayFile(benchmark::State& state) {
    const QString folder = QStringLiteral("log-huge");
    if (!QFile::exists(folder)) {
        WriteDayFiles(folder, 1, kHugeFileBytes);
    }
    ReadHistory(state, folder, 1);
}
BENCHMARK(BM_HistoryOfHugeDayFile)->Unit(benchmark::kMillisecond);

void BM_HistoryOf30FullDays(benchmark::State& state) {
    const QString folder = QStringLiteral("log-full");
    if (!QFile::exists(folder)) {
        WriteDayFiles(folder, kLogDays, kDayFileBytes);
    }
    ReadHistory(state, folder, kLogDays);
}
BENCHMARK(BM_HistoryOf30FullDays)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QTemporaryDir dir;
    PrepareFolder(dir);
    qputenv("TAMSEL_REGISTRY", QFile::encodeName(dir.filePath(QStringLiteral("registry"))));
    QDir::setCurrent(dir.path());
    tolva::MessageBoxHook::Enable();
    tolva::ModalHook::Enable();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
