#include "configurator/domains/entry_dlg.h"

#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "configurator/domains/domain_list.h"
#include "configurator/domains/drop_down_combo.h"
#include "resources/dialog_units.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"
#include "resources/resource_ids.h"

using tolva::DialogUnits;
using tolva::PlaceItem;

namespace {

// Template 133: size in dialog units; a dropped combo box's height counts its list, one item
// a line of 8 units below the 12 units of the closed box.
constexpr int kTemplateWidth = 187;
constexpr int kTemplateHeight = 229;
constexpr int kClosedComboHeight = 12;
constexpr int kComboItemHeight = 8;
// Where a static text's free room ends: a little before the item to its right, or inside the
// right edge of the frame that holds it.
constexpr int kLabelGap = 3;
constexpr int kFieldColumn = 95;                        // the fields in both frames
constexpr int kFrameInnerRight = 17 + 155 - kLabelGap;  // right edge of both frames

void AddLabel(QDialog& dialog, const DialogUnits& units, const char* text, int x, int y, int cx,
              int cy, int roomRight = kFieldColumn - kLabelGap) {
    auto* label = new QLabel(QString::fromUtf8(text), &dialog);
    tolva::PlaceLabel(label, units, x, y, cx, cy, roomRight);
}

QLineEdit* AddEdit(QDialog& dialog, const DialogUnits& units, int id, const char* name, int x,
                   int y, int cx, int cy, bool masked = false) {
    auto* edit = new QLineEdit(&dialog);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setProperty("controlId", id);
    if (masked) {
        edit->setEchoMode(QLineEdit::Password);
    }
    PlaceItem(edit, units, x, y, cx, cy);
    return edit;
}

DropDownCombo* AddCombo(QDialog& dialog, const DialogUnits& units, int id, const char* name, int x,
                        int y, int cx, int cy) {
    auto* combo = new DropDownCombo(&dialog);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setProperty("controlId", id);
    combo->setMaxVisibleItems((cy - kClosedComboHeight) / kComboItemHeight);
    PlaceItem(combo, units, x, y, cx, kClosedComboHeight);
    return combo;
}

void AddGroup(QDialog& dialog, const DialogUnits& units, const char* text, int x, int y, int cx,
              int cy) {
    auto* group = new QGroupBox(QString::fromUtf8(text), &dialog);
    group->setFocusPolicy(Qt::NoFocus);
    PlaceItem(group, units, x, y, cx, cy);
}

QPushButton* AddButton(QDialog& dialog, const DialogUnits& units, int id, const char* name,
                       const char* text, int x, int y) {
    auto* button = new QPushButton(QString::fromUtf8(text), &dialog);
    button->setObjectName(QString::fromLatin1(name));
    button->setProperty("controlId", id);
    PlaceItem(button, units, x, y, 50, 14);
    return button;
}

}  // namespace

CEntryDlg::CEntryDlg(QWidget* pParent) : QDialog(pParent) {
    CreateItems();
}

// The items in their tab order; the frames are created before the items they hold, so they
// lie beneath them.
void CEntryDlg::CreateItems() {
    const DialogUnits units = tolva::ApplyDialogTemplate(*this, QString::fromUtf8("更新サイト設定"),
                                                         kTemplateWidth, kTemplateHeight);
    AddLabel(*this, units, "表示名", 15, 16, 22, 8, 49 - kLabelGap);
    name_ = AddEdit(*this, units, IDC_NAME, "IDC_NAME", 49, 13, 124, 12);
    auto_ = new QCheckBox(QString::fromUtf8("自動処理する"), this);
    auto_->setObjectName(QStringLiteral("IDC_AUTO"));
    auto_->setProperty("controlId", IDC_AUTO);
    PlaceItem(auto_, units, 15, 31, 56, 10);
    CreateSiteItems(units);
    CreateSettingsItems(units);
    QPushButton* ok = AddButton(*this, units, IDOK, "IDOK", "OK", 36, 208);
    ok->setDefault(true);
    QPushButton* cancel = AddButton(*this, units, IDCANCEL, "IDCANCEL", "ｷｬﾝｾﾙ", 100, 208);
    connect(ok, &QPushButton::clicked, this, &CEntryDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CEntryDlg::reject);
    connect(provider_, &DropDownCombo::dropDown, this, &CEntryDlg::OnDropdownProvider);
    connect(domain_, &DropDownCombo::dropDown, this, &CEntryDlg::OnDropdownDomain);
    provider_->installEventFilter(this);
    domain_->installEventFilter(this);
}

void CEntryDlg::CreateSiteItems(const DialogUnits& units) {
    AddGroup(*this, units, "接続先サイト", 17, 44, 155, 60);
    AddLabel(*this, units, "DDNS名", 27, 56, 26, 8);
    provider_ = AddCombo(*this, units, IDC_PROVIDER, "IDC_PROVIDER", 95, 54, 70, 142);
    AddLabel(*this, units, "認証用ＩＤ", 27, 72, 40, 8);
    userId_ = AddEdit(*this, units, IDC_USERID, "IDC_USERID", 95, 70, 70, 12);
    AddLabel(*this, units, "認証用パスワード", 27, 88, 58, 8);
    password_ = AddEdit(*this, units, IDC_PASSWORD, "IDC_PASSWORD", 95, 86, 70, 12, true);
}

void CEntryDlg::CreateSettingsItems(const DialogUnits& units) {
    AddGroup(*this, units, "設定内容", 17, 108, 155, 94);
    AddLabel(*this, units, "連絡アドレス(email)", 27, 121, 58, 8);
    email_ = AddEdit(*this, units, IDC_EMAIL, "IDC_EMAIL", 95, 119, 70, 12);
    AddLabel(*this, units, "再設定間隔", 27, 138, 35, 8);
    interval_ = AddEdit(*this, units, IDC_INTERVAL, "IDC_INTERVAL", 95, 136, 38, 12);
    AddLabel(*this, units, "日後", 139, 140, 15, 8, kFrameInnerRight);
    AddLabel(*this, units, "サブドメイン名（ＩＤ）", 27, 154, 56, 8);
    subdomain_ = AddEdit(*this, units, IDC_SUBDOMAIN, "IDC_SUBDOMAIN", 95, 152, 70, 12);
    AddLabel(*this, units, "ドメイン名", 27, 170, 29, 8);
    domain_ = AddCombo(*this, units, IDC_DOMAIN, "IDC_DOMAIN", 95, 168, 70, 88);
    AddLabel(*this, units, "設定用パスワード", 27, 186, 52, 8);
    setPassword_ = AddEdit(*this, units, IDC_SETPASSWORD, "IDC_SETPASSWORD", 95, 184, 70, 12, true);
}

int CEntryDlg::DoModal() {
    UpdateData(false);
    return tolva::RunModal(*this);
}

bool CEntryDlg::UpdateData(bool bSaveAndValidate) {
    return DoDataExchange(bSaveAndValidate);
}

// Visits the values in a fixed order; an interval that does not read as an integer stops a
// saving exchange there, after the values before it have been taken.
bool CEntryDlg::DoDataExchange(bool save) {
    if (!save) {
        auto_->setChecked(m_bAuto != 0);
        provider_->setEditText(m_strProvider);
        domain_->setEditText(m_strDomain);
        interval_->setText(QString::number(m_nInterval));
        name_->setText(m_strName);
        subdomain_->setText(m_strSubdomain);
        setPassword_->setText(m_strSetPassword);
        userId_->setText(m_strUserId);
        password_->setText(m_strPassword);
        email_->setText(m_strEmail);
        return true;
    }
    m_bAuto = auto_->isChecked() ? 1 : 0;
    m_strProvider = provider_->currentText();
    m_strDomain = domain_->currentText();
    const auto interval = tolva::ParseInterval(interval_->text());
    if (!interval) {
        tolva::ShowMessage(this, QString::fromUtf8("「再設定間隔」には整数を入力して下さい。"),
                           QMessageBox::Ok, QMessageBox::Warning);
        interval_->setFocus();
        return false;
    }
    m_nInterval = *interval;
    m_strName = name_->text();
    m_strSubdomain = subdomain_->text();
    m_strSetPassword = setPassword_->text();
    m_strUserId = userId_->text();
    m_strPassword = password_->text();
    m_strEmail = email_->text();
    return true;
}

void CEntryDlg::accept() {
    if (!UpdateData(true)) {
        return;
    }
    const CDomainEntry entry = GetEntry();
    const auto refusal =
        tolva::CheckEntry(entry, tolva::LookupDomainValue(entry.szProvider, entry.szDomain),
                          tolva::LimitsForWorkingFolder());
    if (refusal) {
        tolva::ShowMessage(this, refusal->message, QMessageBox::Ok, QMessageBox::Warning);
        FieldControl(refusal->field)->setFocus();
        return;
    }
    QDialog::accept();
}

QWidget* CEntryDlg::FieldControl(tolva::EntryField field) const {
    using tolva::EntryField;
    switch (field) {
        case EntryField::Name:
            return name_;
        case EntryField::Provider:
            return provider_;
        case EntryField::UserId:
            return userId_;
        case EntryField::Password:
            return password_;
        case EntryField::Email:
            return email_;
        case EntryField::Interval:
            return interval_;
        case EntryField::Subdomain:
            return subdomain_;
        case EntryField::Domain:
            return domain_;
        case EntryField::SetPassword:
            return setPassword_;
    }
    return name_;
}

bool CEntryDlg::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == provider_ || watched == domain_) && event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Opening the box's own list or another window taking over is not leaving the box.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
            OnKillfocusCombo();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CEntryDlg::OnKillfocusCombo() {
    UpdateData(true);
}

void CEntryDlg::OnDropdownProvider() {
    provider_->Empty();
    for (const QString& name : tolva::ListProviderNames()) {
        provider_->AddSorted(name);
    }
}

void CEntryDlg::OnDropdownDomain() {
    domain_->Empty();
    const auto lines = tolva::ReadDomainList(m_strProvider.toLocal8Bit());
    if (!lines) {
        return;
    }
    for (const tolva::DomainLine& line : *lines) {
        domain_->AddSorted(QString::fromLocal8Bit(line.key));
    }
}

CDomainEntry CEntryDlg::GetEntry() const {
    CDomainEntry entry;
    entry.szName = m_strName.toLocal8Bit();
    entry.szProvider = m_strProvider.toLocal8Bit();
    entry.szUserId = m_strUserId.toLocal8Bit();
    entry.szPassword = m_strPassword.toLocal8Bit();
    entry.nAuto = m_bAuto;
    entry.szDomain = m_strDomain.toLocal8Bit();
    entry.nInterval = static_cast<std::uint32_t>(m_nInterval);
    entry.szSubdomain = m_strSubdomain.toLocal8Bit();
    entry.szSetPassword = m_strSetPassword.toLocal8Bit();
    entry.szEmail = m_strEmail.toLocal8Bit();
    return entry;
}

void CEntryDlg::SetEntry(const CDomainEntry& entry) {
    m_strName = QString::fromLocal8Bit(entry.szName);
    m_strProvider = QString::fromLocal8Bit(entry.szProvider);
    m_strUserId = QString::fromLocal8Bit(entry.szUserId);
    m_strPassword = QString::fromLocal8Bit(entry.szPassword);
    m_bAuto = entry.nAuto;
    m_strDomain = QString::fromLocal8Bit(entry.szDomain);
    m_nInterval = static_cast<std::int32_t>(entry.nInterval);
    m_strSubdomain = QString::fromLocal8Bit(entry.szSubdomain);
    m_strSetPassword = QString::fromLocal8Bit(entry.szSetPassword);
    m_strEmail = QString::fromLocal8Bit(entry.szEmail);
}
