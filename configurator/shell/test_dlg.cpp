#include "configurator/shell/test_dlg.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <cstring>
#include <utility>

#include "configurator/domains_core/pass_log.h"
#include "configurator/domains_core/pass_trigger.h"
#include "configurator/shell/reg_settings.h"
#include "configurator/shell/service_commands.h"
#include "configurator/shell/settings_key.h"
#include "resources/resource_ids.h"

using tolva::PlaceItem;
using tolva::ServiceCondition;
using tolva::TriggerOutcome;

namespace {

// The items below the address check, in dialog units from CQueryDlg::kExtraTop.
constexpr int kMargin = 7;
constexpr int kInnerWidth = 246;
constexpr int kStatusHeight = 34;
constexpr int kLogHeight = 80;
constexpr int kStartWidth = 70;
constexpr int kButtonHeight = 14;
constexpr int kExtraHeight = kStatusHeight + 3 + kLogHeight + 3;

constexpr char kLogEnabledValue[] = "LogEnabled";

constexpr char kTitle[] = "サービスのテスト";
constexpr char kIntro[] =
    "保存済みの設定でアドレスを確認し、動作中のサービスにすぐ更新を実行させます。"
    "サービスは停止しません。";
constexpr char kChecking[] = "アドレスの確認が終わると、サービスに更新を要求します。";
constexpr char kStartText[] = "サービスを開始(&S)";

constexpr char kAskedLogged[] =
    "サービスに更新を要求しました。その記録をログから表示します"
    "（他の更新と5秒以内に重なると、まとめて1回になります）。";
constexpr char kAskedNoLog[] =
    "サービスに更新を要求しました。ログを記録しない設定のため、その結果はここに表示できません"
    "（「詳細設定」の「ログを記録する」で記録できます）。結果はメイン画面の各エントリの状態で"
    "確認してください。";
constexpr char kStartedLogged[] =
    "サービスを開始しました。開始してすぐの更新の記録をログから表示します。";
constexpr char kStartedNoLog[] =
    "サービスを開始しました。ログを記録しない設定のため、開始してすぐの更新の結果はここに"
    "表示できません。";
constexpr char kStoppedText[] =
    "サービスが停止しているため、更新を要求できません。開始すると、すぐに更新を実行します。";
constexpr char kNotInstalled[] =
    "サービスが組込まれていないため、更新を要求できません。"
    "root がサービスメニューの「サービスの組込み」で組込めます。";
constexpr char kBetweenStates[] =
    "サービスが開始または停止の途中のため、更新を要求できませんでした。"
    "しばらくしてからもう一度テストしてください。";
constexpr char kNoManager[] =
    "サービスが動作していないため（%1 に接続できません）、更新を要求できません。"
    "systemd に接続できないため、サービスを開始することもできません。";
constexpr char kNoManagerRights[] =
    "サービスが動作していないため（%1 に接続できません）、更新を要求できません。"
    "サービスを操作する権限がないため、開始することもできません。";
constexpr char kRunningNotServed[] =
    "サービスは動作していますが、更新の要求（%1）を受け付けていません。"
    "サービスを停止して開始し直してください。";
constexpr char kNoAccess[] = "更新の要求（%1）に接続する権限がないため、更新を要求できません。";
constexpr char kNotAdmitted[] =
    "サービスに更新を要求できるのは root と tamsel グループのメンバーだけのため、"
    "更新を要求できません（アドレスの確認は上のとおりです）。"
    "更新を要求するには、管理者に tamsel グループへの参加を依頼してください。";
constexpr char kNeedsNewLogin[] =
    "tamsel グループへの参加がまだこのログインに反映されていないため、更新を要求できません。"
    "ログアウトしてログインし直してから、もう一度テストしてください。";
constexpr char kFailed[] = "更新の要求（%1）に接続できませんでした（%2）。";

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

bool LogEnabled() {
    return tolva::ReadRegDword(tolva::kSettingsKey, kLogEnabledValue, 0) != 0;
}

}  // namespace

CTestDlg::CTestDlg(QString program, QWidget* pParent)
    : CQueryDlg(std::move(program), pParent, kTitle, kIntro, kExtraHeight) {
    CreateTestItems();
    logTimer_.setInterval(kLogPollMs);
    connect(&logTimer_, &QTimer::timeout, this, &CTestDlg::ShowLog);
}

void CTestDlg::CreateTestItems() {
    status_ = new QLabel(Text(kChecking), this);
    status_->setObjectName(QStringLiteral("IDC_TEST_STATUS"));
    status_->setProperty("controlId", IDC_TEST_STATUS);
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceItem(status_, Units(), kMargin, kExtraTop, kInnerWidth, kStatusHeight);
    log_ = new QPlainTextEdit(this);
    log_->setObjectName(QStringLiteral("IDC_TEST_LOG"));
    log_->setProperty("controlId", IDC_TEST_LOG);
    log_->setReadOnly(true);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    PlaceItem(log_, Units(), kMargin, kExtraTop + kStatusHeight + 3, kInnerWidth, kLogHeight);
    start_ = new QPushButton(Text(kStartText), this);
    start_->setObjectName(QStringLiteral("IDC_TEST_START"));
    start_->setProperty("controlId", IDC_TEST_START);
    PlaceItem(start_, Units(), kMargin, kExtraTop + kExtraHeight, kStartWidth, kButtonHeight);
    start_->hide();
    connect(start_, &QPushButton::clicked, this, &CTestDlg::OnStartService);
}

QString CTestDlg::StatusText() const {
    return status_->text();
}

void CTestDlg::CheckEnded() {
    AskForPass();
}

// The trigger is tried first, whatever the service manager says: a service that listens is the
// one to ask. Only when nobody listens does the manager tell why.
void CTestDlg::AskForPass() {
    const QDateTime asked = QDateTime::currentDateTime();
    const tolva::TriggerResult trigger = tolva::AskServiceForPass();
    const QString socket = trigger.socketPath;
    start_->hide();
    switch (trigger.outcome) {
        case TriggerOutcome::kAsked:
            FollowLog(asked, LogEnabled() ? kAskedLogged : kAskedNoLog);
            return;
        case TriggerOutcome::kNoAccess:
            status_->setText(Text(kNoAccess).arg(socket));
            return;
        case TriggerOutcome::kNotAdmitted:
            status_->setText(Text(kNotAdmitted));
            return;
        case TriggerOutcome::kNeedsNewLogin:
            status_->setText(Text(kNeedsNewLogin));
            return;
        case TriggerOutcome::kFailed:
            status_->setText(
                Text(kFailed).arg(socket, QString::fromLocal8Bit(std::strerror(trigger.error))));
            return;
        case TriggerOutcome::kNotServed:
            break;
    }
    switch (tolva::QueryServiceCondition()) {
        case ServiceCondition::kStopped:
            status_->setText(Text(kStoppedText));
            start_->show();
            start_->setDefault(true);
            break;
        case ServiceCondition::kNotInstalled:
            status_->setText(Text(kNotInstalled));
            break;
        case ServiceCondition::kBetweenStates:
            status_->setText(Text(kBetweenStates));
            break;
        case ServiceCondition::kNoManager:
            status_->setText(Text(kNoManager).arg(socket));
            break;
        case ServiceCondition::kNoRights:
            status_->setText(Text(kNoManagerRights).arg(socket));
            break;
        case ServiceCondition::kRunning:
            status_->setText(Text(kRunningNotServed).arg(socket));
            break;
    }
}

// The start command as the menu runs it (it tells its own outcome); a service that started
// runs a pass at once, whose lines are shown.
void CTestDlg::OnStartService() {
    const QDateTime started = QDateTime::currentDateTime();
    tolva::RunServiceStart(this);
    if (tolva::QueryServiceCondition() == ServiceCondition::kRunning) {
        start_->hide();
        FollowLog(started, LogEnabled() ? kStartedLogged : kStartedNoLog);
    }
}

void CTestDlg::FollowLog(const QDateTime& since, const char* askedText) {
    status_->setText(Text(askedText));
    if (!LogEnabled()) {
        return;
    }
    logSince_ = since;
    logLinesShown_ = 0;
    log_->clear();
    ShowLog();
    logTimer_.start();
}

// Lines are only ever added: the day file grows at its end.
void CTestDlg::ShowLog() {
    const QList<QByteArray> lines = tolva::ReadLoggedLinesSince(logSince_);
    for (qsizetype i = logLinesShown_; i < lines.size(); ++i) {
        log_->appendPlainText(QString::fromUtf8(lines[i]));
    }
    logLinesShown_ = std::max(logLinesShown_, lines.size());
}
