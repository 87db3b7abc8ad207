#include "configurator/domains/vudadi_zori.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QScopedValueRollback>

#include "configurator/domains/full_text_tip.h"
#include "configurator/domains/state_marks.h"
#include "configurator/domains/tolva_doc.h"
#include "configurator/domains_core/detection_state.h"
#include "configurator/domains_core/entry_rules.h"
#include "configurator/domains_core/entry_state.h"
#include "resources/bitmaps.h"
#include "resources/menus.h"
#include "resources/resource_ids.h"

namespace {

// Image list indexes: the top item shows the first image; entries show the mark of their state.
constexpr int kRootImage = 0;
constexpr int kItemData = -1;

// Shows the wait cursor for its lifetime.
class WaitCursor {
  public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

VudadiZori::VudadiZori(CtolvaDoc* document, QWidget* parent)
    : QTreeWidget(parent), m_pDocument(document) {
    setObjectName(QStringLiteral("VudadiZori"));
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setItemDelegate(new tolva::FullTextTipDelegate(this));
    m_selectionWatch =
        connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelchanged(); });
    if (document != nullptr) {
        document->AddView(this);
        // After a change the state shown may belong to another entry or name.
        connect(document, &CtolvaDoc::entriesChanged, this, [this] {
            RefreshStates();
            ShowEntryState(GetSelectedItem());
        });
    }
}

// The tree's items go after this part of the object: their removal must not open dialogs.
VudadiZori::~VudadiZori() {
    disconnect(m_selectionWatch);
}

CtolvaDoc* VudadiZori::GetDocument() const {
    return m_pDocument.data();
}

void VudadiZori::OnInitialUpdate() {
    m_pImageList.clear();
    for (const int id : {IDB_COMPUTER, IDB_COMPUTER, IDB_NETWORK, IDB_NETWORK_PURPLE}) {
        m_pImageList.emplace_back(tolva::LoadMaskedBitmap(id));
    }
    setIconSize(QSize(tolva::kTreeImageSize, tolva::kTreeImageSize));
    if (topLevelItemCount() != 0 || !m_pDocument) {
        return;
    }
    QTreeWidgetItem* root = InsertListItem(nullptr, QString::fromUtf8(tolva::kRootItemText));
    const WaitCursor wait;
    m_pDocument->LoadTable();
    for (int i = 0; i < m_pDocument->m_nCount; ++i) {
        InsertListItem(root, QString::fromLocal8Bit(m_pDocument->m_pEntry[i]->szName));
    }
    RefreshStates();
}

QTreeWidgetItem* VudadiZori::FindChildItem(QTreeWidgetItem* parent, const QString& text) const {
    const int count = parent ? parent->childCount() : topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* item = parent ? parent->child(i) : topLevelItem(i);
        if (item->text(0) == text) {
            return item;
        }
    }
    return nullptr;
}

QTreeWidgetItem* VudadiZori::InsertListItem(QTreeWidgetItem* parent, const QString& text) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    if (parent == nullptr && kRootImage < static_cast<int>(m_pImageList.size())) {
        item->setIcon(0, m_pImageList[kRootImage]);
    }
    item->setData(0, Qt::UserRole, kItemData);
    if (parent) {
        parent->addChild(item);
    } else {
        addTopLevelItem(item);
    }
    return item;
}

void VudadiZori::RemoveListItem(QTreeWidgetItem* item) {
    const QScopedValueRollback quiet(m_bQuiet, true);
    delete item;
    clearSelection();
    setCurrentItem(nullptr);
}

QTreeWidgetItem* VudadiZori::GetSelectedItem() const {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

// An item that has just become selected shows its state and is opened; losing the selection
// opens nothing.
void VudadiZori::OnSelchanged() {
    QTreeWidgetItem* selected = GetSelectedItem();
    ShowEntryState(selected);
    if (!m_bQuiet && selected != nullptr && m_pDocument) {
        m_pDocument->EditEntry(selected);
    }
}

QString VudadiZori::UpdateEntryTip(QTreeWidgetItem* item) {
    const CDomainEntry* entry = item != nullptr && item->parent() != nullptr && m_pDocument
                                    ? m_pDocument->EntryOfItemText(item->text(0))
                                    : nullptr;
    if (entry == nullptr) {
        return {};
    }
    tolva::EntryState state = tolva::ReadEntryState(entry->szName);
    tolva::EntryContext context;
    context.disabled = entry->nAuto == 0;
    if (!entry->szAddresses.isEmpty()) {  // the entry registers IPv6
        state.ipv6 = tolva::ReadIPv6Cache(entry->szName);
        context.ipv6Only = entry->szAddresses == kIPv6Only;
    }
    context.changedSinceRefusal =
        state.refusal && m_pDocument->ChangedSinceRefusal(*entry, state.refusal->time);
    // The registration that tells whether the entry was registered: the IPv4 one, or the IPv6
    // one for an entry of IPv6 alone.
    const bool registered =
        context.ipv6Only ? state.ipv6 && state.ipv6->cache == tolva::EntryState::Cache::kRegistered
                         : state.cache == tolva::EntryState::Cache::kRegistered;
    context.changedSinceRegistration =
        registered && m_pDocument->ChangedSinceRegistration(
                          *entry, context.ipv6Only ? state.ipv6->registered : state.registered);
    if (m_lastPass && m_lastPass->failed.contains(entry->szName)) {
        context.failedAt = m_lastPass->started;
    }
    const tolva::EntryStateTexts texts = tolva::DescribeEntryState(entry->szName, state, context);
    item->setToolTip(0, texts.tip);
    item->setIcon(0, tolva::MarkIcon(texts.condition));
    item->setData(0, kConditionRole, static_cast<int>(texts.condition));
    return texts.status;
}

void VudadiZori::RefreshStates() {
    const tolva::DetectionState detection = tolva::ReadDetectionState();
    m_lastPass = tolva::ReadLastLoggedPass(detection.file == tolva::DetectionState::File::kRead
                                               ? std::optional<QDateTime>(detection.detection.time)
                                               : std::nullopt);
    for (int top = 0; top < topLevelItemCount(); ++top) {
        QTreeWidgetItem* root = topLevelItem(top);
        root->setToolTip(0, tolva::MarkLegend());
        for (int i = 0; i < root->childCount(); ++i) {
            UpdateEntryTip(root->child(i));
        }
    }
}

void VudadiZori::ShowEntryState(QTreeWidgetItem* item) {
    emit entryStateChanged(UpdateEntryTip(item));
}

void VudadiZori::RevealItem(QTreeWidgetItem* item) {
    if (item == nullptr) {
        return;
    }
    const QScopedValueRollback quiet(m_bQuiet, true);
    if (item->parent() != nullptr) {
        item->parent()->setExpanded(true);
    }
    setCurrentItem(item);
    scrollToItem(item);
}

void VudadiZori::RouteCommand(int id) {
    if (isSignalConnected(QMetaMethod::fromSignal(&VudadiZori::commandChosen))) {
        emit commandChosen(id);
    } else if (m_pDocument) {
        m_pDocument->OnCommand(id);
    }
}

// The context menu acts on the selected item: a right click does not move the selection.
void VudadiZori::OnRclick() {
    QMenu* popup = tolva::LoadPopupMenu(this, [this](int id) { RouteCommand(id); });
    popup->setAttribute(Qt::WA_DeleteOnClose);
    connect(popup, &QMenu::aboutToShow, this, [this, popup] { emit popupAboutToShow(popup); });
    popup->popup(QCursor::pos());
}

bool VudadiZori::OnKeydown(int key) {
    if (!m_pDocument) {
        return false;
    }
    switch (key) {
        case Qt::Key_Insert:
            m_pDocument->OnDdnsNew();
            return true;
        case Qt::Key_Delete:
            m_pDocument->OnDdnsDelete();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            m_pDocument->OnDdnsEdit();
            return true;
        default:
            return false;
    }
}

void VudadiZori::OnDblclk() {
    if (m_pDocument) {
        m_pDocument->OnDdnsEdit();
    }
}

void VudadiZori::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (OnKeydown(event->key())) {
            event->accept();
            return;
        }
    }
    QTreeWidget::keyPressEvent(event);
}

void VudadiZori::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void VudadiZori::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) {
        OnDblclk();
    }
}

void VudadiZori::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    OnRclick();
}

// An entry's tooltip shows its state as it is when the tooltip opens: the service may have run a
// pass since the states were read.
bool VudadiZori::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        UpdateEntryTip(itemAt(static_cast<QHelpEvent*>(event)->pos()));
    }
    return QTreeWidget::viewportEvent(event);
}
