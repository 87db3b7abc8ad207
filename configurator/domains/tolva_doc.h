#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <memory>
#include <optional>

#include "configurator/domains_core/domain_entry.h"
#include "configurator/domains_core/table_reader.h"

class CDomainView;
class QTreeWidgetItem;
class QWidget;

// The document: the domain entries in table order, read from and written to "ddns.tbl" in the
// working directory, and the New, Edit and Delete commands that change them.
class CtolvaDoc : public QObject {
    Q_OBJECT

  public:
    CtolvaDoc();
    ~CtolvaDoc() override;

    // Called when the document is created: gives it its title.
    bool OnNewDocument();
    const QString& GetTitle() const { return m_strTitle; }
    void SetTitle(const QString& title);

    // The view showing this document; the commands reach the tree through it.
    void AddView(CDomainView* view);

    // Empties the list and reads the table into it. A table that exists but cannot be read is
    // reported; the list then stays empty and is never written over the table.
    void LoadTable();
    // Writes the whole list to the table; false when nothing could be written, with the errno
    // value in `error` when given. A user who may not write the table in the install folder
    // saves it through the privileged helper; root and the owner of the table write directly.
    // A new table is shared with the table group when that group exists.
    bool SaveTable(int* error = nullptr);
    // Why the last save failed, when the helper or the table's check tells more than the errno
    // value; empty otherwise.
    const QString& SaveFailure() const { return m_strSaveFailure; }
    // True when the table could not be read at the last load.
    bool TableUnreadable() const { return m_bReadFailed; }

    std::optional<QByteArray> LookupDomainKey(const QByteArray& provider,
                                              const QByteArray& domainValue) const;
    std::optional<QByteArray> LookupDomainValue(const QByteArray& provider,
                                                const QByteArray& domainKey) const;

    // Handles the document's commands (New, Edit, Delete); false for any other command.
    bool OnCommand(int id);
    void OnDdnsNew();
    void OnDdnsEdit();
    void OnDdnsDelete();
    // Edits the entry whose name is the item's text, if there is one.
    void EditEntry(QTreeWidgetItem* item);

    // The entry whose name is the item's text, if any.
    const CDomainEntry* EntryOfItemText(const QString& text) const;
    // When this run last saved a change of the entry named `name` that the table shows (its
    // written lines differ from before), if it did.
    std::optional<QDateTime> ChangedAt(const QByteArray& name) const;
    // Whether the entry is known to differ from what it held when the service refused it (or
    // asked to wait) at `refusedAt`: the service then sends it at its next pass.
    bool ChangedSinceRefusal(const CDomainEntry& entry, const QDateTime& refusedAt) const;
    // Whether the entry was saved with other values since the service registered it at
    // `registeredAt`.
    bool ChangedSinceRegistration(const CDomainEntry& entry, const QDateTime& registeredAt) const;

    std::array<std::unique_ptr<CDomainEntry>, MAX_ENTRIES> m_pEntry;
    int m_nCount = 0;

  signals:
    void titleChanged(const QString& title);
    // A command changed the list and saved it (the tree shows the change already).
    void entriesChanged();

  private:
    int FindEntry(const QByteArray& name, int except = -1) const;
    // True (and the user told) when another entry of the table has the display name `name`:
    // one of the list other than the entry at `except`, or a record kept beyond its capacity.
    bool IsTakenName(const QByteArray& name, int except = -1) const;
    int FindEntryByItemText(const QString& text) const;
    void AppendEntry(const CDomainEntry& entry);
    std::unique_ptr<CDomainEntry> TakeEntry(int index);
    void PutEntry(int index, std::unique_ptr<CDomainEntry> entry);
    // Writes the table after a change; tells the user when that fails (the caller then undoes
    // the change, so the list and the tree keep showing what the file holds).
    bool SaveChanges();
    bool SaveThroughHelper(const QByteArray& table, int* error);
    QWidget* DialogParent() const;

    QString m_strTitle;
    // The view, while its widget lives.
    CDomainView* View() const { return m_pViewWidget ? m_pView : nullptr; }
    CDomainView* m_pView = nullptr;
    QPointer<QWidget> m_pViewWidget;
    // What the table held after the last record the list could take; written back after the
    // list so that records beyond the capacity are not lost.
    QByteArray m_tableRest;
    bool m_bReadFailed = false;
    QString m_strSaveFailure;
    QHash<QByteArray, QDateTime> m_changedAt;
};
