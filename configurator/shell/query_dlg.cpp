#include "configurator/shell/query_dlg.h"

#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <utility>

#include "configurator/domains_core/detection_state.h"
#include "resources/dialog_units.h"
#include "resources/resource_ids.h"

using tolva::DialogUnits;
using tolva::PlaceItem;

namespace {

// The dialog's layout, in dialog units.
constexpr int kTemplateWidth = 260;
constexpr int kTemplateHeight = 166;
constexpr int kMargin = 7;
constexpr int kInnerWidth = kTemplateWidth - 2 * kMargin;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;

constexpr char kQueryOption[] = "-query";
// The output's last line, which names the address found, is taken from this many last bytes.
constexpr qsizetype kTailBytes = 256;
// How long closing waits for a killed check to end.
constexpr int kKillWaitMs = 3000;
// The exit codes of the check.
constexpr int kFound = 0;
constexpr int kNotFound = 1;

constexpr char kTitle[] = "アドレスの確認";
constexpr char kIntro[] =
    "保存済みの設定でグローバルアドレスを確認します（変更した設定は保存するまで使われません）。";
constexpr char kRunning[] = "確認しています…";
constexpr char kFoundAddress[] = "アドレス %1 が見つかりました。";
constexpr char kFoundSomething[] = "アドレスが見つかりました。";
constexpr char kNothingFound[] = "アドレスが見つかりませんでした。";
constexpr char kFailedCode[] = "確認できませんでした（終了コード %1）。";
constexpr char kCrashed[] = "確認のプログラムが異常終了しました。";
constexpr char kNotStarted[] = "確認のプログラム（%1）を起動できませんでした。";
constexpr char kCut[] = "（出力が多すぎるため、これより後は表示しません。）";

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The last line of the output, without its line end.
QByteArray LastLine(QByteArray tail) {
    while (tail.endsWith('\n') || tail.endsWith('\r')) {
        tail.chop(1);
    }
    return tail.mid(tail.lastIndexOf('\n') + 1).trimmed();
}

}  // namespace

CQueryDlg::CQueryDlg(QString program, QWidget* pParent)
    : CQueryDlg(std::move(program), pParent, kTitle, kIntro, 0) {}

CQueryDlg::CQueryDlg(QString program, QWidget* pParent, const char* title, const char* intro,
                     int extraHeight)
    : QDialog(pParent), program_(std::move(program)), units_(tolva::DialogFont()) {
    CreateItems(title, intro, extraHeight);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    connect(&process_, &QProcess::readyReadStandardOutput, this, &CQueryDlg::OnOutput);
    connect(&process_, &QProcess::finished, this, &CQueryDlg::OnFinished);
    connect(&process_, &QProcess::errorOccurred, this, &CQueryDlg::OnError);
}

CQueryDlg::~CQueryDlg() {
    Stop();
}

void CQueryDlg::CreateItems(const char* title, const char* introText, int extraHeight) {
    units_ = tolva::ApplyDialogTemplate(*this, Text(title), kTemplateWidth,
                                        kTemplateHeight + extraHeight);
    const DialogUnits& units = units_;
    auto* intro = new QLabel(Text(introText), this);
    intro->setWordWrap(true);
    PlaceItem(intro, units, kMargin, kMargin, kInnerWidth, 18);
    output_ = new QPlainTextEdit(this);
    output_->setObjectName(QStringLiteral("IDC_QUERY_OUTPUT"));
    output_->setProperty("controlId", IDC_QUERY_OUTPUT);
    output_->setReadOnly(true);
    output_->setLineWrapMode(QPlainTextEdit::NoWrap);
    PlaceItem(output_, units, kMargin, 28, kInnerWidth, 96);
    result_ = new QLabel(Text(kRunning), this);
    result_->setObjectName(QStringLiteral("IDC_QUERY_RESULT"));
    result_->setProperty("controlId", IDC_QUERY_RESULT);
    result_->setWordWrap(true);
    PlaceItem(result_, units, kMargin, 127, kInnerWidth, 16);
    close_ = new QPushButton(Text("閉じる"), this);
    close_->setObjectName(QStringLiteral("IDCLOSE"));
    close_->setProperty("controlId", IDCLOSE);
    close_->setDefault(true);
    PlaceItem(close_, units, kTemplateWidth - kMargin - kButtonWidth, kExtraTop + extraHeight,
              kButtonWidth, kButtonHeight);
    connect(close_, &QPushButton::clicked, this, &CQueryDlg::reject);
}

// The program runs in its own folder (where it finds its site list), with no input.
void CQueryDlg::Start() {
    process_.setProgram(program_);
    process_.setArguments({QString::fromLatin1(kQueryOption)});
    process_.setWorkingDirectory(QFileInfo(program_).path());
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.start(QIODevice::ReadOnly);
}

void CQueryDlg::OnOutput() {
    const QByteArray bytes = process_.readAllStandardOutput();
    tail_ = (tail_ + bytes).right(kTailBytes);
    ShowLines(bytes);
}

// Shows each line whole once its end has come; past the limit, the rest is read and dropped.
void CQueryDlg::ShowLines(const QByteArray& bytes) {
    if (cut_) {
        return;
    }
    pending_ += bytes;
    qsizetype start = 0;
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n', start)) {
        QByteArray line = pending_.mid(start, end - start);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        shown_ += line.size() + 1;
        output_->appendPlainText(QString::fromLocal8Bit(line));
        start = end + 1;
        if (shown_ >= kOutputLimit) {
            break;
        }
    }
    pending_.remove(0, start);
    if (shown_ + pending_.size() >= kOutputLimit) {
        cut_ = true;
        pending_.clear();
        output_->appendPlainText(Text(kCut));
    }
}

void CQueryDlg::OnFinished(int exitCode, QProcess::ExitStatus how) {
    OnOutput();
    if (!pending_.isEmpty()) {
        output_->appendPlainText(QString::fromLocal8Bit(pending_));
        pending_.clear();
    }
    if (how == QProcess::CrashExit) {
        Finish(Text(kCrashed));
    } else if (exitCode == kFound) {
        const QByteArray address = LastLine(tail_);
        Finish(tolva::IsDottedAddress(address)
                   ? Text(kFoundAddress).arg(QString::fromLatin1(address))
                   : Text(kFoundSomething));
    } else if (exitCode == kNotFound) {
        Finish(Text(kNothingFound));
    } else {
        Finish(Text(kFailedCode).arg(exitCode));
    }
}

void CQueryDlg::OnError(QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) {
        Finish(Text(kNotStarted).arg(program_));
    }
}

// The last line, under the output.
void CQueryDlg::Finish(const QString& text) {
    if (finished_) {
        return;
    }
    finished_ = true;
    result_->setText(text);
    CheckEnded();
}

void CQueryDlg::done(int result) {
    Stop();
    QDialog::done(result);
}

// A check still running is killed; nothing it does after that is shown.
void CQueryDlg::Stop() {
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    finished_ = true;
    process_.disconnect(this);
    process_.kill();
    process_.waitForFinished(kKillWaitMs);
}
