// Figures for Tolva on the offscreen platform: from start-up to a shown tree of 512 entries,
// and one write of a 512-entry table. Each case runs in a private folder.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "configurator/domains/tolva_doc.h"
#include "configurator/domains/vudadi_zori.h"
#include "configurator/shell/main_frame.h"
#include "configurator/shell/tolva_app.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"

namespace {

constexpr int kEntries = 512;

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
