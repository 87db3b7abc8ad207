#include "configurator/domains/tolva_doc.h"

#include <QFile>
#include <QTreeWidgetItem>

#include "configurator/domains/atomic_file.h"
#include "configurator/domains/domain_list.h"
#include "configurator/domains/entry_dlg.h"
#include "configurator/domains/entry_rules.h"
#include "configurator/domains/table_writer.h"
#include "configurator/domains/vudadi_zori.h"
#include "resources/message_box.h"
#include "resources/resource_ids.h"

namespace {

constexpr char kTableFile[] = "ddns.tbl";
constexpr char kDocumentTitle[] = "Dinamic DNS Client";

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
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

void CtolvaDoc::AddView(VudadiZori* view) {
    m_pView = view;
}

VudadiZori* CtolvaDoc::GetFirstView() const {
    return m_pView.data();
}

QWidget* CtolvaDoc::DialogParent() const {
    return m_pView ? m_pView->window() : nullptr;
}

void CtolvaDoc::LoadTable() {
    while (m_nCount > 0) {
        m_pEntry[--m_nCount].reset();
    }
    m_tableRest.clear();
    QFile file(QString::fromLatin1(kTableFile));
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const tolva::TableContents contents = tolva::ParseTable(file.readAll());
    file.close();
    tolva::DomainListCache profiles;
    for (const tolva::TableRecord& record : contents.records) {
        CDomainEntry entry = record.entry;
        entry.szDomain = profiles.LookupKey(entry.szProvider, record.domainValue).value_or("");
        AppendEntry(entry);
    }
    m_tableRest = contents.rest;
    if (contents.restHasRecords) {
        tolva::ShowMessage(DialogParent(), Text("作成できませんでした。"), QMessageBox::Ok,
                           QMessageBox::NoIcon, Text("Dynamic dns"));
    }
}

bool CtolvaDoc::SaveTable() {
    QByteArray table;
    tolva::DomainListCache profiles;
    for (int i = 0; i < m_nCount; ++i) {
        const CDomainEntry& entry = *m_pEntry[i];
        table += tolva::FormatRecord(
            entry, profiles.LookupValue(entry.szProvider, entry.szDomain).value_or(""));
    }
    table += m_tableRest;
    return tolva::ReplaceFileAtomically(QString::fromLatin1(kTableFile), table);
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
        tolva::ShowMessage(DialogParent(), Text("登録の限界です。"));
        return;
    }
    CEntryDlg dlg(DialogParent());
    dlg.m_bAuto = 1;
    dlg.m_nInterval = 28;
    if (dlg.DoModal() != QDialog::Accepted) {
        return;
    }
    const CDomainEntry entry = dlg.GetEntry();
    if (FindEntry(entry.szName) >= 0) {
        tolva::ShowMessage(DialogParent(), Text("重複しています。"));
        return;
    }
    AppendEntry(entry);
    if (m_pView) {
        m_pView->InsertListItem(m_pView->FindChildItem(nullptr, Text(tolva::kRootItemText)),
                                QString::fromLocal8Bit(entry.szName));
    }
    SaveTable();
}

void CtolvaDoc::OnDdnsEdit() {
    QTreeWidgetItem* item = m_pView ? m_pView->GetSelectedItem() : nullptr;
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
    if (dlg.DoModal() != QDialog::Accepted) {
        return;
    }
    const CDomainEntry entry = dlg.GetEntry();
    if (FindEntry(entry.szName, index) >= 0) {
        tolva::ShowMessage(DialogParent(), Text("重複しています。"));
        return;
    }
    *m_pEntry[index] = entry;
    item->setText(0, QString::fromLocal8Bit(entry.szName));
    SaveTable();
}

void CtolvaDoc::OnDdnsDelete() {
    QTreeWidgetItem* item = m_pView ? m_pView->GetSelectedItem() : nullptr;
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
    if (answer == QMessageBox::Ok) {
        delete item;
        if (index >= 0) {
            RemoveEntry(index);
        }
    }
    SaveTable();
}

int CtolvaDoc::FindEntry(const QByteArray& name, int except) const {
    for (int i = 0; i < m_nCount; ++i) {
        if (i != except && m_pEntry[i]->szName == name) {
            return i;
        }
    }
    return -1;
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

void CtolvaDoc::RemoveEntry(int index) {
    for (int i = index; i + 1 < m_nCount; ++i) {
        m_pEntry[i] = std::move(m_pEntry[i + 1]);
    }
    m_pEntry[--m_nCount].reset();
}
