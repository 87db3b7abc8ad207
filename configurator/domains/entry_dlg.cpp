#include "configurator/domains/entry_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>

#include "configurator/domains/drop_down_combo.h"
#include "configurator/domains_core/domain_list.h"
#include "resources/dialog_units.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"
#include "resources/resource_ids.h"

using tolva::DialogUnits;
using tolva::PlaceItem;

namespace {

// Template 133: size in dialog units; a dropped combo box's height counts its list, one item
// a line of 8 units below the 12 units of the closed box. The field column leaves room for the
// longest label, サブドメイン名（ＩＤ）, at the dialog's font size; the guidance area under the
// frames holds nine lines. The address choice, the last row of 設定内容, grew the dialog by a row.
constexpr int kTemplateWidth = 209;
constexpr int kTemplateHeight = 321;
constexpr int kClosedComboHeight = 12;
constexpr int kComboItemHeight = 8;
// Where a static text's free room ends: a little before the item to its right, or inside the
// right edge of the frame that holds it.
constexpr int kLabelGap = 3;
constexpr int kFieldColumn = 117;  // the fields in both frames
constexpr int kFrameLeft = 17;
constexpr int kFrameWidth = 177;
constexpr int kFrameInnerRight = kFrameLeft + kFrameWidth - kLabelGap;  // both frames
constexpr int kFieldWidth = 70;
constexpr int kGuideTop = 222;
constexpr int kGuideHeight = 74;
constexpr int kButtonTop = 302;

// The address choices in the order the box lists them, with the table's word for each.
const struct {
    const char* text;
    const char* word;
} kAddressChoices[] = {
    {"IPv4", ""},
    {"IPv6", kIPv6Only},
    {"IPv4 と IPv6", kIPv4AndIPv6},
};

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
    name_ = AddEdit(*this, units, IDC_NAME, "IDC_NAME", 49, 13, kFrameLeft + kFrameWidth - 49, 12);
    auto_ = new QCheckBox(QString::fromUtf8("自動処理する"), this);
    auto_->setObjectName(QStringLiteral("IDC_AUTO"));
    auto_->setProperty("controlId", IDC_AUTO);
    PlaceItem(auto_, units, 15, 31, 56, 10);
    CreateSiteItems(units);
    CreateSettingsItems(units);
    CreateGuideItems(units);
    QPushButton* ok = AddButton(*this, units, IDOK, "IDOK", "OK", 47, kButtonTop);
    ok->setDefault(true);
    QPushButton* cancel = AddButton(*this, units, IDCANCEL, "IDCANCEL", "ｷｬﾝｾﾙ", 111, kButtonTop);
    connect(ok, &QPushButton::clicked, this, &CEntryDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CEntryDlg::reject);
    connect(provider_, &DropDownCombo::dropDown, this, &CEntryDlg::OnDropdownProvider);
    connect(domain_, &DropDownCombo::dropDown, this, &CEntryDlg::OnDropdownDomain);
    connect(provider_, &QComboBox::activated, this, &CEntryDlg::OnSelectProvider);
    connect(domain_, &QComboBox::editTextChanged, this, &CEntryDlg::RefreshUnusedFields);
    for (QLineEdit* edit : {subdomain_, setPassword_, password_}) {
        connect(edit, &QLineEdit::textChanged, this, &CEntryDlg::RefreshUnusedFields);
    }
    connect(addresses_, &QComboBox::currentIndexChanged, this, &CEntryDlg::RefreshUnusedFields);
    provider_->installEventFilter(this);
    domain_->installEventFilter(this);
}

void CEntryDlg::CreateSiteItems(const DialogUnits& units) {
    AddGroup(*this, units, "接続先サイト", kFrameLeft, 44, kFrameWidth, 60);
    AddLabel(*this, units, "DDNS名", 27, 56, 26, 8);
    provider_ =
        AddCombo(*this, units, IDC_PROVIDER, "IDC_PROVIDER", kFieldColumn, 54, kFieldWidth, 142);
    AddLabel(*this, units, "認証用ＩＤ", 27, 72, 40, 8);
    userId_ = AddEdit(*this, units, IDC_USERID, "IDC_USERID", kFieldColumn, 70, kFieldWidth, 12);
    AddLabel(*this, units, "認証用パスワード", 27, 88, 58, 8);
    password_ = AddEdit(*this, units, IDC_PASSWORD, "IDC_PASSWORD", kFieldColumn, 86, kFieldWidth,
                        12, true);
}

void CEntryDlg::CreateSettingsItems(const DialogUnits& units) {
    AddGroup(*this, units, "設定内容", kFrameLeft, 108, kFrameWidth, 110);
    AddLabel(*this, units, "連絡アドレス(email)", 27, 121, 58, 8);
    email_ = AddEdit(*this, units, IDC_EMAIL, "IDC_EMAIL", kFieldColumn, 119, kFieldWidth, 12);
    AddLabel(*this, units, "再設定間隔", 27, 138, 35, 8);
    interval_ = AddEdit(*this, units, IDC_INTERVAL, "IDC_INTERVAL", kFieldColumn, 136, 38, 12);
    AddLabel(*this, units, "日後", kFieldColumn + 44, 140, 15, 8, kFrameInnerRight);
    AddLabel(*this, units, "サブドメイン名（ＩＤ）", 27, 154, 56, 8);
    subdomain_ =
        AddEdit(*this, units, IDC_SUBDOMAIN, "IDC_SUBDOMAIN", kFieldColumn, 152, kFieldWidth, 12);
    AddLabel(*this, units, "ドメイン名", 27, 170, 29, 8);
    domain_ = AddCombo(*this, units, IDC_DOMAIN, "IDC_DOMAIN", kFieldColumn, 168, kFieldWidth, 88);
    AddLabel(*this, units, "設定用パスワード", 27, 186, 52, 8);
    setPassword_ = AddEdit(*this, units, IDC_SETPASSWORD, "IDC_SETPASSWORD", kFieldColumn, 184,
                           kFieldWidth, 12, true);
    AddLabel(*this, units, "登録するアドレス", 27, 202, 52, 8);
    addresses_ = new QComboBox(this);
    addresses_->setObjectName(QStringLiteral("IDC_ADDRESSES"));
    addresses_->setProperty("controlId", IDC_ADDRESSES);
    for (const auto& choice : kAddressChoices) {
        addresses_->addItem(QString::fromUtf8(choice.text), QString::fromLatin1(choice.word));
    }
    PlaceItem(addresses_, units, kFieldColumn, 200, kFieldWidth, kClosedComboHeight);
}

// The profile's guidance for the chosen provider: read-only, out of the tab order, scrolled
// with the mouse when it is longer than the area.
void CEntryDlg::CreateGuideItems(const DialogUnits& units) {
    guide_ = new QPlainTextEdit(this);
    guide_->setObjectName(QStringLiteral("IDC_GUIDE"));
    guide_->setReadOnly(true);
    guide_->setFocusPolicy(Qt::NoFocus);
    guide_->setBackgroundRole(QPalette::Window);
    PlaceItem(guide_, units, kFrameLeft, kGuideTop, kFrameWidth, kGuideHeight);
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
        addresses_->setCurrentIndex(std::max(0, addresses_->findData(m_strAddresses)));
        ApplyProfile();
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
    m_strAddresses = addresses_->currentData().toString();
    return true;
}

void CEntryDlg::accept() {
    if (!UpdateData(true)) {
        return;
    }
    // A provider typed without leaving its box counts as well.
    if (m_strProvider != appliedProvider_) {
        ApplyProfile();
        UpdateData(true);
    }
    if (profileGuide_.Uses(tolva::EntryField::Domain)) {
        if (const auto refusal = CheckOwnDomain()) {
            tolva::ShowMessage(this, refusal->message, QMessageBox::Ok, QMessageBox::Warning);
            domain_->setFocus();
            return;
        }
    }
    const QByteArray provider = m_strProvider.toLocal8Bit();
    auto domainValue = tolva::LookupDomainValue(provider, m_strDomain.toLocal8Bit());
    if (profileGuide_.fields) {
        SetEntry(
            tolva::FillUnusedFields(GetEntry(), domainValue.value_or(QByteArray()), profileGuide_));
        // The domain may now hold the placeholder an address choice needs.
        domainValue = tolva::LookupDomainValue(provider, m_strDomain.toLocal8Bit());
    }
    const CDomainEntry entry = GetEntry();
    const auto refusal = tolva::CheckEntry(entry, domainValue, tolva::LimitsForWorkingFolder());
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
    const QString provider = m_strProvider;
    UpdateData(true);
    if (m_strProvider != provider) {
        ApplyProfile();
    }
}

// A provider chosen from the list counts at once: its fields open and its guidance shows
// before the user leaves the box.
void CEntryDlg::OnSelectProvider() {
    m_strProvider = provider_->currentText();
    ApplyProfile();
}

void CEntryDlg::ApplyProfile() {
    using tolva::EntryField;
    appliedProvider_ = m_strProvider;
    profileGuide_ = tolva::ReadProfileGuide(m_strProvider.toLocal8Bit());
    for (EntryField field : {EntryField::UserId, EntryField::Password, EntryField::Email,
                             EntryField::Subdomain, EntryField::Domain, EntryField::SetPassword}) {
        FieldControl(field)->setEnabled(profileGuide_.Uses(field));
    }
    // A placeholder in a closed field is shown as it is, not masked.
    for (QLineEdit* edit : {password_, setPassword_}) {
        edit->setEchoMode(edit->isEnabled() ? QLineEdit::Password : QLineEdit::Normal);
    }
    QStringList lines = profileGuide_.Lines();
    if (m_strProvider.isEmpty()) {
        lines = {QString::fromUtf8(
            "「DDNS名」を選ぶと、そのサイトでの入力のしかたをここに表示します。")};
    } else if (lines.isEmpty()) {
        lines = {QString::fromUtf8("入力のしかたは %1%2%3 の先頭の行に書かれています。")
                     .arg(QString::fromLatin1(tolva::kProfileFolderPrefix), m_strProvider,
                          QString::fromLatin1(tolva::kProfileSuffix))};
    }
    guide_->setPlainText(lines.join(QLatin1Char('\n')));
    ApplyAddressChoice();
    RefreshUnusedFields();
}

void CEntryDlg::ApplyAddressChoice() {
    addresses_->setEnabled(profileGuide_.takesIPv6);
    if (profileGuide_.takesIPv6) {
        addresses_->setToolTip(QString());
        return;
    }
    addresses_->setCurrentIndex(0);
    addresses_->setToolTip(
        m_strProvider.isEmpty()
            ? QString::fromUtf8(
                  "「DDNS名」で IPv6 アドレスを受け付けるプロバイダーを選ぶと、IPv6 も選べます。")
            : QString::fromUtf8("「%1」は IPv6 アドレスを受け付けないため、IPv4 だけを登録します"
                                "（%2%1%3 に reqip6=、url6=、ipv6=1 のどれもありません）。")
                  .arg(m_strProvider, QString::fromLatin1(tolva::kProfileFolderPrefix),
                       QString::fromLatin1(tolva::kProfileSuffix)));
}

void CEntryDlg::RefreshUnusedFields() {
    if (!profileGuide_.fields) {
        return;
    }
    CDomainEntry typed;
    typed.szUserId = userId_->text().toLocal8Bit();
    typed.szPassword = password_->text().toLocal8Bit();
    typed.szEmail = email_->text().toLocal8Bit();
    typed.szSubdomain = subdomain_->text().toLocal8Bit();
    typed.szDomain = domain_->currentText().toLocal8Bit();
    typed.szSetPassword = setPassword_->text().toLocal8Bit();
    typed.szAddresses = addresses_->currentData().toString().toLatin1();
    const auto value = tolva::LookupDomainValue(m_strProvider.toLocal8Bit(), typed.szDomain);
    const CDomainEntry filled =
        tolva::FillUnusedFields(typed, value.value_or(QByteArray()), profileGuide_);
    const auto show = [](QLineEdit* edit, const QByteArray& word) {
        if (!edit->isEnabled() && edit->text() != QString::fromLocal8Bit(word)) {
            edit->setText(QString::fromLocal8Bit(word));
        }
    };
    show(userId_, filled.szUserId);
    show(password_, filled.szPassword);
    show(email_, filled.szEmail);
    show(subdomain_, filled.szSubdomain);
    show(setPassword_, filled.szSetPassword);
    if (!domain_->isEnabled() &&
        domain_->currentText() != QString::fromLocal8Bit(filled.szDomain)) {
        domain_->setEditText(QString::fromLocal8Bit(filled.szDomain));
    }
}

// A domain typed for a provider whose domains are the user's own must be a host name; the
// domains its profile lists are the administrator's and stand as they are.
std::optional<tolva::Refusal> CEntryDlg::CheckOwnDomain() const {
    if (!profileGuide_.ownDomain || m_strDomain.isEmpty()) {
        return std::nullopt;
    }
    const auto lines = tolva::ReadDomainList(m_strProvider.toLocal8Bit());
    const QByteArray key = m_strDomain.toLocal8Bit();
    if (lines && std::any_of(lines->begin(), lines->end(),
                             [&key](const tolva::DomainLine& line) { return line.key == key; })) {
        return std::nullopt;
    }
    return tolva::CheckTypedDomain(m_strDomain);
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
    entry.szAddresses = m_strAddresses.toLatin1();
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
    m_strAddresses = QString::fromLatin1(entry.szAddresses);
}
