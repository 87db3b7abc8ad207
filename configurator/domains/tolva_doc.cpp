#include "configurator/domains/tolva_doc.h"

#include <QDir>
#include <QFileInfo>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "configurator/domains/domain_view.h"
#include "configurator/domains/entry_dlg.h"
#include "configurator/domains_core/atomic_file.h"
#include "configurator/domains_core/domain_list.h"
#include "configurator/domains_core/entry_rules.h"
#include "configurator/domains_core/helper_protocol.h"
#include "configurator/domains_core/privileged_helper.h"
#include "configurator/domains_core/refusal_memory.h"
#include "configurator/domains_core/state_texts.h"
#include "configurator/domains_core/table_access.h"
#include "configurator/domains_core/table_check.h"
#include "configurator/domains_core/table_writer.h"
#include "resources/message_box.h"
#include "resources/resource_ids.h"

namespace {

constexpr char kTableFile[] = "ddns.tbl";
constexpr char kDocumentTitle[] = "Dinamic DNS Client";

// Told when the table exists but cannot be read: the list stays empty and is not saved over it.
constexpr char kTableUnreadable[] =
    "ddns.tbl が読み込めませんでした。\n%2\n内容を失わないよう、一覧は変更できません。\n(%1)";
constexpr char kNewWhileUnreadable[] = "ddns.tbl が読み込めなかったため\n登録できませんでした。";
// Told when a change could not be written: the list and the tree go back to what the file holds.
constexpr char kSaveFailed[] =
    "ddns.tbl に保存できませんでした。\n%2\n変更は取り消しました。\n(%1)";

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QString TablePath() {
    return QDir::current().absoluteFilePath(QString::fromLatin1(kTableFile));
}

bool IsAccessError(int error) {
    return error == EACCES || error == EPERM;
}

bool SetError(int* error, int code) {
    if (error != nullptr) {
        *error = code;
    }
    return false;
}

// Why a file could not be read or written, as the user can act on it.
QString FileErrorReason(int error, bool writing) {
    switch (error) {
        case EACCES:
        case EPERM:
            return Text(writing ? "書き込む権限がありません。" : "読み込む権限がありません。");
        case ENOSPC:
        case EDQUOT:
            return Text("ディスクの空きが足りません。");
        case EROFS:
            return Text("読み取り専用の場所にあります。");
        case EISDIR:
            return Text("同じ名前のフォルダーがあります。");
        default:
            return Text("システムのエラーです。(%1)")
                .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

}  // namespace

CtolvaDoc::CtolvaDoc() = default;

CtolvaDoc::~CtolvaDoc() = default;

bool CtolvaDoc::OnNewDocument() {
    SetTitle(Text(kDocumentTitle));
    return true;
}

void CtolvaDoc::SetTitle(const QString& title) {
    m_strTitle = title;
    emit titleChanged(title);
}

void CtolvaDoc::AddView(CDomainView* view) {
    m_pView = view;
    m_pViewWidget = view != nullptr ? view->ViewWidget() : nullptr;
}

QWidget* CtolvaDoc::DialogParent() const {
    return m_pViewWidget ? m_pViewWidget->window() : nullptr;
}

void CtolvaDoc::LoadTable() {
    while (m_nCount > 0) {
        m_pEntry[--m_nCount].reset();
    }
    m_tableRest.clear();
    m_bReadFailed = false;
    int error = 0;
    const auto text = tolva::ReadWholeFile(QString::fromLatin1(kTableFile), &error);
    if (!text) {
        // A missing table is an empty list; any other failure must not be saved over.
        if (error != ENOENT) {
            m_bReadFailed = true;
            tolva::ShowMessage(
                DialogParent(),
                Text(kTableUnreadable).arg(TablePath(), FileErrorReason(error, false)),
                QMessageBox::Ok, QMessageBox::Warning);
        }
        return;
    }
    const tolva::TableContents contents = tolva::ParseTable(*text);
    tolva::DomainListCache profiles;
    for (const tolva::TableRecord& record : contents.records) {
        CDomainEntry entry = record.entry;
        entry.szDomain = profiles.LookupKey(entry.szProvider, record.domainValue).value_or("");
        AppendEntry(entry);
    }
    m_tableRest = contents.rest;
    if (contents.restHasRecords) {
        tolva::ShowMessage(DialogParent(), tolva::TooManyEntriesInTable(MAX_ENTRIES),
                           QMessageBox::Ok, QMessageBox::Warning, Text("Dynamic dns"));
    }
}

bool CtolvaDoc::SaveTable(int* error) {
    m_strSaveFailure.clear();
    if (m_bReadFailed) {
        // What the unread table holds is unknown: writing the list would lose it.
        return SetError(error, EACCES);
    }
    QByteArray table;
    tolva::DomainListCache profiles;
    for (int i = 0; i < m_nCount; ++i) {
        const CDomainEntry& entry = *m_pEntry[i];
        table += tolva::FormatRecord(
            entry, profiles.LookupValue(entry.szProvider, entry.szDomain).value_or(""));
    }
    table += m_tableRest;
    int direct = 0;
    if (tolva::ReplaceFileAtomically(QString::fromLatin1(kTableFile), table, &direct,
                                     tolva::TableGroupId())) {
        return true;
    }
    // The table in the install folder is root's: a user saves it through the helper.
    if (IsAccessError(direct) && tolva::HelperAvailable() &&
        tolva::HelperSavesTableIn(QDir::currentPath())) {
        return SaveThroughHelper(table, error);
    }
    return SetError(error, direct);
}

bool CtolvaDoc::SaveThroughHelper(const QByteArray& table, int* error) {
    // What the helper would refuse is told here, in the user's words, without asking polkit.
    if (const auto problem = tolva::CheckTableText(table, tolva::LimitsForWorkingFolder())) {
        m_strSaveFailure = problem->message;
        return SetError(error, EINVAL);
    }
    const tolva::HelperResult result =
        tolva::RunHelper({QString::fromLatin1(tolva::helper::kWriteTable)}, table);
    if (result.status == tolva::HelperStatus::Done) {
        return true;
    }
    m_strSaveFailure = tolva::HelperFailureReason(result);
    return SetError(error, EACCES);
}

bool CtolvaDoc::SaveChanges() {
    int error = 0;
    if (SaveTable(&error)) {
        return true;
    }
    const QString reason =
        m_strSaveFailure.isEmpty() ? FileErrorReason(error, true) : m_strSaveFailure;
    tolva::ShowMessage(DialogParent(), Text(kSaveFailed).arg(TablePath(), reason), QMessageBox::Ok,
                       QMessageBox::Warning);
    return false;
}

std::optional<QByteArray> CtolvaDoc::LookupDomainKey(const QByteArray& provider,
                                                     const QByteArray& domainValue) const {
    return tolva::LookupDomainKey(provider, domainValue);
}

std::optional<QByteArray> CtolvaDoc::LookupDomainValue(const QByteArray& provider,
                                                       const QByteArray& domainKey) const {
    return tolva::LookupDomainValue(provider, domainKey);
}

bool CtolvaDoc::OnCommand(int id) {
    switch (id) {
        case ID_DDNS_NEW:
            OnDdnsNew();
            return true;
        case ID_DDNS_EDIT:
            OnDdnsEdit();
            return true;
        case ID_DDNS_DELETE:
            OnDdnsDelete();
            return true;
        default:
            return false;
    }
}

void CtolvaDoc::OnDdnsNew() {
    if (m_nCount >= MAX_ENTRIES) {
        tolva::ShowMessage(DialogParent(), tolva::NoRoomForNewEntry(MAX_ENTRIES), QMessageBox::Ok,
                           QMessageBox::Warning);
        return;
    }
    if (m_bReadFailed) {
        tolva::ShowMessage(DialogParent(), Text(kNewWhileUnreadable), QMessageBox::Ok,
                           QMessageBox::Warning);
        return;
    }
    CEntryDlg dlg(DialogParent());
    dlg.m_bAuto = 1;
    dlg.m_nInterval = 28;
    // A name already taken or a failed save opens the dialog again with what was typed, until
    // the entry is saved or the user cancels.
    CDomainEntry entry;
    for (;;) {
        if (dlg.DoModal() != QDialog::Accepted) {
            return;
        }
        entry = dlg.GetEntry();
        if (IsTakenName(entry.szName)) {
            continue;
        }
        AppendEntry(entry);
        if (SaveChanges()) {
            break;
        }
        TakeEntry(m_nCount - 1);
    }
    QTreeWidgetItem* added = nullptr;
    if (CDomainView* view = View()) {
        added = view->InsertListItem(view->FindChildItem(nullptr, Text(tolva::kRootItemText)),
                                     QString::fromLocal8Bit(entry.szName));
    }
    emit entriesChanged();
    // The new entry is shown, even when the list was folded.
    if (CDomainView* view = View()) {
        view->RevealItem(added);
    }
}

void CtolvaDoc::OnDdnsEdit() {
    QTreeWidgetItem* item = View() != nullptr ? View()->GetSelectedItem() : nullptr;
    if (item == nullptr || item->text(0) == Text(tolva::kRootItemText)) {
        return;
    }
    EditEntry(item);
}

void CtolvaDoc::EditEntry(QTreeWidgetItem* item) {
    const int index = FindEntryByItemText(item->text(0));
    if (index < 0) {
        return;
    }
    CEntryDlg dlg(DialogParent());
    dlg.SetEntry(*m_pEntry[index]);
    const CDomainEntry previous = *m_pEntry[index];
    // As for a new entry, the dialog opens again with what was typed until the change is saved
    // or the user cancels; the list keeps the saved entry meanwhile.
    CDomainEntry entry;
    for (;;) {
        if (dlg.DoModal() != QDialog::Accepted) {
            return;
        }
        entry = dlg.GetEntry();
        if (IsTakenName(entry.szName, index)) {
            continue;
        }
        *m_pEntry[index] = entry;
        if (SaveChanges()) {
            break;
        }
        *m_pEntry[index] = previous;
    }
    // The service tells a changed entry by its written lines, so a change counts only there.
    tolva::DomainListCache profiles;
    auto lines = [&profiles](const CDomainEntry& e) {
        return tolva::FormatRecord(e, profiles.LookupValue(e.szProvider, e.szDomain).value_or(""));
    };
    if (lines(entry) != lines(previous)) {
        m_changedAt.insert(entry.szName, QDateTime::currentDateTime());
    }
    item->setText(0, QString::fromLocal8Bit(entry.szName));
    emit entriesChanged();
}

// The entry goes from the list and the table first; its item goes from the tree only once the
// table no longer holds it, and removing it opens no other entry.
void CtolvaDoc::OnDdnsDelete() {
    QTreeWidgetItem* item = View() != nullptr ? View()->GetSelectedItem() : nullptr;
    if (item == nullptr) {
        return;
    }
    const QString text = item->text(0);
    if (text == Text(tolva::kRootItemText)) {
        tolva::ShowMessage(DialogParent(),
                           text + Text("\"は削除できません。\n選択し直して下さい。"));
        return;
    }
    const int index = FindEntryByItemText(text);
    const auto answer =
        tolva::ShowMessage(DialogParent(), text + Text("を削除してもよろしいですか？"),
                           QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning);
    if (answer != QMessageBox::Ok) {
        // Nothing changed: the table is written as it stands, and a failure loses nothing.
        SaveTable();
        return;
    }
    std::unique_ptr<CDomainEntry> removed = index >= 0 ? TakeEntry(index) : nullptr;
    if (!SaveChanges()) {
        if (removed) {
            PutEntry(index, std::move(removed));
        }
        return;
    }
    if (CDomainView* view = View()) {
        view->RemoveListItem(item);
    }
    emit entriesChanged();
}

const CDomainEntry* CtolvaDoc::EntryOfItemText(const QString& text) const {
    const int index = FindEntryByItemText(text);
    return index >= 0 ? m_pEntry[index].get() : nullptr;
}

std::optional<QDateTime> CtolvaDoc::ChangedAt(const QByteArray& name) const {
    const auto found = m_changedAt.constFind(name);
    return found != m_changedAt.constEnd() ? std::optional<QDateTime>(*found) : std::nullopt;
}

namespace {

std::optional<QDateTime> TableModified() {
    const QFileInfo table(QString::fromLatin1(kTableFile));
    return table.exists() ? std::optional<QDateTime>(table.lastModified()) : std::nullopt;
}

}  // namespace

bool CtolvaDoc::ChangedSinceRefusal(const CDomainEntry& entry, const QDateTime& refusedAt) const {
    return tolva::ChangedSinceRefusal(entry, refusedAt, TableModified(), ChangedAt(entry.szName));
}

bool CtolvaDoc::ChangedSinceRegistration(const CDomainEntry& entry,
                                         const QDateTime& registeredAt) const {
    return tolva::ChangedSinceRegistration(entry, registeredAt, TableModified(),
                                           ChangedAt(entry.szName));
}

int CtolvaDoc::FindEntry(const QByteArray& name, int except) const {
    for (int i = 0; i < m_nCount; ++i) {
        if (i != except && m_pEntry[i]->szName == name) {
            return i;
        }
    }
    return -1;
}

// The service keeps one cache file and one refusal record per display name, compared byte for
// byte: two entries of one name would share them. The records the table holds beyond the list's
// capacity are written back with it, so their names count too.
bool CtolvaDoc::IsTakenName(const QByteArray& name, int except) const {
    if (FindEntry(name, except) >= 0) {
        tolva::ShowMessage(DialogParent(), Text("重複しています。"));
        return true;
    }
    const auto records = tolva::ParseTable(m_tableRest, -1).records;
    const bool kept = std::any_of(records.begin(), records.end(), [&name](const auto& record) {
        return record.entry.szName == name;
    });
    if (kept) {
        tolva::ShowMessage(DialogParent(),
                           Text("「%1」に、一覧に入りきらずに ddns.tbl に残っている登録と"
                                "同じ名前は使えません。")
                               .arg(tolva::FieldLabel(tolva::EntryField::Name)),
                           QMessageBox::Ok, QMessageBox::Warning);
    }
    return kept;
}

int CtolvaDoc::FindEntryByItemText(const QString& text) const {
    for (int i = 0; i < m_nCount; ++i) {
        if (QString::fromLocal8Bit(m_pEntry[i]->szName) == text) {
            return i;
        }
    }
    return -1;
}

void CtolvaDoc::AppendEntry(const CDomainEntry& entry) {
    m_pEntry[m_nCount++] = std::make_unique<CDomainEntry>(entry);
}

std::unique_ptr<CDomainEntry> CtolvaDoc::TakeEntry(int index) {
    std::unique_ptr<CDomainEntry> taken = std::move(m_pEntry[index]);
    for (int i = index; i + 1 < m_nCount; ++i) {
        m_pEntry[i] = std::move(m_pEntry[i + 1]);
    }
    --m_nCount;
    return taken;
}

void CtolvaDoc::PutEntry(int index, std::unique_ptr<CDomainEntry> entry) {
    for (int i = m_nCount; i > index; --i) {
        m_pEntry[i] = std::move(m_pEntry[i - 1]);
    }
    m_pEntry[index] = std::move(entry);
    ++m_nCount;
}
