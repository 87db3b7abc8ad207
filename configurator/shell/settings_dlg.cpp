#include "configurator/shell/settings_dlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "configurator/domains_core/entry_rules.h"
#include "configurator/domains_core/helper_protocol.h"
#include "configurator/shell/query_dlg.h"
#include "configurator/shell/service_commands.h"
#include "resources/dialog_units.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"
#include "resources/resource_ids.h"

using tolva::DialogUnits;
using tolva::PlaceItem;

namespace {

// Template 135, in dialog units.
constexpr int kTemplateWidth = 171;
constexpr int kTemplateHeight = 141;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
// Where a static text's free room ends: a little before the item to its right, or inside the
// dialog's right margin (where the frame below ends).
constexpr int kLabelGap = 3;
constexpr int kIntervalColumn = 71;
constexpr int kInnerRight = 7 + 157;

// The address check button, at the right of the frame beside "自動検出".
constexpr char kQueryText[] = "アドレスを確認(&Q)...";
constexpr int kQueryX = 85;
constexpr int kQueryY = 64;
constexpr int kQueryWidth = 72;

// Shown when the interval is not an integer; the dialog stays open.
constexpr char kIntervalMessage[] = "「チェックする間隔」には整数を入力して下さい。";
// Shown when the interval is outside the waits the service honours; the dialog stays open.
constexpr char kIntervalRangeMessage[] =
    "「チェックする間隔」には%1から%2までの整数（秒）を入力して下さい。";

template <typename Item>
Item* Named(Item* item, int id, const char* name) {
    item->setObjectName(QString::fromLatin1(name));
    item->setProperty("controlId", id);
    return item;
}

void AddLabel(QDialog& dialog, const DialogUnits& units, const char* text, int x, int y, int cx,
              int cy, int roomRight) {
    tolva::PlaceLabel(new QLabel(QString::fromUtf8(text), &dialog), units, x, y, cx, cy, roomRight);
}

QLineEdit* AddEdit(QDialog& dialog, const DialogUnits& units, int id, const char* name, int x,
                   int y, int cx, int cy) {
    auto* edit = Named(new QLineEdit(&dialog), id, name);
    PlaceItem(edit, units, x, y, cx, cy);
    return edit;
}

QRadioButton* AddRadio(QDialog& dialog, const DialogUnits& units, int id, const char* name,
                       const char* text, int x, int y, int cx, int cy) {
    auto* radio = Named(new QRadioButton(QString::fromUtf8(text), &dialog), id, name);
    PlaceItem(radio, units, x, y, cx, cy);
    return radio;
}

QPushButton* AddButton(QDialog& dialog, const DialogUnits& units, int id, const char* name,
                       const char* text, int x, int y) {
    auto* button = Named(new QPushButton(QString::fromUtf8(text), &dialog), id, name);
    PlaceItem(button, units, x, y, kButtonWidth, kButtonHeight);
    return button;
}

}  // namespace

CSettingsDlg::CSettingsDlg(QWidget* pParent) : QDialog(pParent) {
    CreateItems();
}

// The items in their tab order; the frame is created before the buttons it holds, so it lies
// beneath them.
void CSettingsDlg::CreateItems() {
    const DialogUnits units = tolva::ApplyDialogTemplate(*this, QString::fromUtf8("詳細設定"),
                                                         kTemplateWidth, kTemplateHeight);
    log_ = Named(new QCheckBox(QString::fromUtf8("ログを記録する。"), this), IDC_LOG, "IDC_LOG");
    PlaceItem(log_, units, 13, 15, 65, 10);
    AddLabel(*this, units, "チェックする間隔", 13, 35, 50, 8, kIntervalColumn - kLabelGap);
    timeout_ = AddEdit(*this, units, IDC_TIMEOUT, "IDC_TIMEOUT", 71, 34, 54, 12);
    AddLabel(*this, units, "秒毎", 135, 35, 15, 8, kInnerRight);
    auto* frame = new QGroupBox(QString::fromUtf8("グローバルＩＰ検出方法"), this);
    frame->setFocusPolicy(Qt::NoFocus);
    PlaceItem(frame, units, 7, 55, 157, 58);
    detectMode_ = new QButtonGroup(this);
    detectMode_->addButton(
        AddRadio(*this, units, IDC_DETECT_AUTO, "IDC_DETECT_AUTO", "自動検出", 13, 67, 43, 10), 0);
    detectMode_->addButton(AddRadio(*this, units, IDC_DETECT_SITE, "IDC_DETECT_SITE",
                                    "検出サイトを指定する。", 13, 79, 83, 10),
                           1);
    site_ = AddEdit(*this, units, IDC_SITE, "IDC_SITE", 23, 93, 134, 12);
    // Beside the automatic detection, in the frame: the check of what the service would find.
    QPushButton* query =
        Named(new QPushButton(QString::fromUtf8(kQueryText), this), IDC_QUERY, "IDC_QUERY");
    PlaceItem(query, units, kQueryX, kQueryY, kQueryWidth, kButtonHeight);
    query->setAutoDefault(false);
    connect(query, &QPushButton::clicked, this, &CSettingsDlg::OnQuery);
    QPushButton* ok = AddButton(*this, units, IDOK, "IDOK", "OK", 30, 120);
    ok->setDefault(true);
    QPushButton* cancel = AddButton(*this, units, IDCANCEL, "IDCANCEL", "ｷｬﾝｾﾙ", 89, 120);
    connect(ok, &QPushButton::clicked, this, &CSettingsDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CSettingsDlg::reject);
}

int CSettingsDlg::DoModal() {
    UpdateData(false);
    return tolva::RunModal(*this);
}

bool CSettingsDlg::UpdateData(bool bSaveAndValidate) {
    return DoDataExchange(bSaveAndValidate);
}

// Visits the values in a fixed order; an interval that is not an integer stops a saving
// exchange there, with the keyboard focus in the interval box and its text selected for
// retyping.
bool CSettingsDlg::DoDataExchange(bool save) {
    if (!save) {
        log_->setChecked(m_bLog != 0);
        timeout_->setText(QString::number(m_nTimeout));
        site_->setText(m_strDetectSite);
        SetDetectMode(m_nDetectMode);
        return true;
    }
    m_bLog = log_->isChecked() ? 1 : 0;
    const auto timeout = tolva::ParseInterval(timeout_->text());
    if (!timeout || !tolva::helper::IsHonouredTimeout(*timeout)) {
        const QString message = !timeout ? QString::fromUtf8(kIntervalMessage)
                                         : QString::fromUtf8(kIntervalRangeMessage)
                                               .arg(tolva::helper::kMinTimeoutSeconds)
                                               .arg(tolva::helper::kMaxTimeoutSeconds);
        tolva::ShowMessage(this, message, QMessageBox::Ok, QMessageBox::Warning);
        timeout_->setFocus();
        timeout_->selectAll();
        return false;
    }
    m_nTimeout = *timeout;
    m_strDetectSite = site_->text();
    m_nDetectMode = detectMode_->checkedId();
    return true;
}

// Selects the button with the index; any other index leaves both buttons clear.
void CSettingsDlg::SetDetectMode(std::int32_t index) {
    detectMode_->setExclusive(false);
    const auto buttons = detectMode_->buttons();
    for (QAbstractButton* button : buttons) {
        button->setChecked(detectMode_->id(button) == index);
    }
    detectMode_->setExclusive(true);
}

// Runs the service program's address check with the saved settings, in a dialog of its own.
void CSettingsDlg::OnQuery() {
    CQueryDlg dlg(tolva::ServiceProgramPath(), this);
    dlg.Start();
    tolva::RunModal(dlg);
}

void CSettingsDlg::accept() {
    if (UpdateData(true)) {
        QDialog::accept();
    }
}
