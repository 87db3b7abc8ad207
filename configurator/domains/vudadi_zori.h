#pragma once

#include <QIcon>
#include <QPointer>
#include <QTreeWidget>
#include <optional>
#include <vector>

#include "configurator/domains/domain_view.h"
#include "configurator/domains_core/pass_log.h"

class CtolvaDoc;
class QMenu;

// The tree view of the domain list: the top item "Dynamic DNS Lists" with one child per entry.
// Keys, double clicks, selection changes and the context menu run the document's commands.
class VudadiZori : public QTreeWidget, public CDomainView {
    Q_OBJECT

  public:
    explicit VudadiZori(CtolvaDoc* document, QWidget* parent = nullptr);
    ~VudadiZori() override;

    CtolvaDoc* GetDocument() const;

    // Builds the image list and, when the tree is still empty, adds the top item and one child
    // per entry of the table just loaded.
    void OnInitialUpdate();

    // The first child of the parent (of the top level when there is none) with the text.
    QTreeWidgetItem* FindChildItem(QTreeWidgetItem* parent, const QString& text) const override;
    // Adds an item at the end of the parent's children (of the top level when there is none).
    QTreeWidgetItem* InsertListItem(QTreeWidgetItem* parent, const QString& text) override;
    // Removes an item. The selection does not move on to another item, so no dialog opens.
    void RemoveListItem(QTreeWidgetItem* item) override;

    // The item shown selected, if any: commands act on nothing else (the current item may
    // differ, e.g. after a click on the empty area below the items).
    QTreeWidgetItem* GetSelectedItem() const override;
    QWidget* ViewWidget() override { return this; }
    const std::vector<QIcon>& ImageList() const { return m_pImageList; }

    // Expands the item's parent, scrolls to the item and selects it without opening it.
    void RevealItem(QTreeWidgetItem* item) override;

    // Each entry's item carries its condition (tolva::EntryCondition as an int) in this role.
    static constexpr int kConditionRole = Qt::UserRole + 1;

    // Reads what the service's files and its activity log say of every entry and shows it as
    // each item's mark and tooltip; the top item's tooltip explains the marks.
    void RefreshStates();

    // Shows the item's entry state (the address last registered and when, or that it never was,
    // a refusal or pause the provider asked for, a failure at the last pass, or that it is off)
    // as the item's mark and tooltip and, through entryStateChanged, in the status bar; for the
    // top item, or none, entryStateChanged tells that no entry is shown.
    void ShowEntryState(QTreeWidgetItem* item);

  signals:
    // A command chosen in the context menu, for the window that owns the menu.
    void commandChosen(int id);
    // The context menu is about to open.
    void popupAboutToShow(QMenu* popup);
    // The state of the selected entry, one line for the status bar; empty when none is shown.
    void entryStateChanged(const QString& status);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

  private:
    // Sets the item's mark and tooltip to its entry's state read now; the status line, or empty
    // for an item without an entry.
    QString UpdateEntryTip(QTreeWidgetItem* item);
    void OnSelchanged();
    void OnRclick();
    bool OnKeydown(int key);
    void OnDblclk();
    void RouteCommand(int id);

    QPointer<CtolvaDoc> m_pDocument;
    QMetaObject::Connection m_selectionWatch;
    // Set while the program itself changes the items: selection changes then open nothing.
    bool m_bQuiet = false;
    std::vector<QIcon> m_pImageList;
    // The last pass as the activity log tells it, read by RefreshStates.
    std::optional<tolva::LoggedPass> m_lastPass;
};
